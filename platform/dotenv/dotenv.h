// Loader for ".env" files: KEY=VALUE lines put into the process environment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/common/expected.h"

namespace platform::dotenv {

using Entries = std::vector<std::pair<std::string, std::string>>;

// The first line that cannot be read (numbered from 1) and why.
struct Malformed {
    std::size_t line;
    std::string reason;
};

// Parses the text of a .env file. Lines: KEY=VALUE, optionally "export KEY=VALUE";
// blank lines and lines starting with '#' are skipped; values may be single- or
// double-quoted (double quotes understand \n, \", \\). A malformed line makes the
// whole file malformed: a file is used whole or not at all.
Expected<Entries, Malformed> parse(std::string_view text);

// Looks for `file_name` in `start` and then in each parent directory; the first
// one found is loaded. Variables already set in the environment are kept.
// No failure stops the caller: a missing or unreadable file is passed over in
// silence; a malformed one is ignored as a whole, with one "[WARNING] " line on
// standard error naming the file and the line: other settings take its place,
// and the operator must know. Returns the file loaded, if any.
std::optional<std::filesystem::path> load(std::string_view file_name = ".env",
                                          std::filesystem::path start = std::filesystem::current_path());

}  // namespace platform::dotenv
