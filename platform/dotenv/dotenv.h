// Loader for ".env" files: KEY=VALUE lines put into the process environment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::dotenv {

// Parses the text of a .env file. Lines: KEY=VALUE, optionally "export KEY=VALUE";
// blank lines and lines starting with '#' are skipped; values may be single- or
// double-quoted (double quotes understand \n, \", \\). Returns nothing when a
// line is malformed: a malformed file is ignored as a whole.
std::optional<std::vector<std::pair<std::string, std::string>>> parse(std::string_view text);

// Looks for `file_name` in `start` and then in each parent directory; the first
// one found is loaded. Variables already set in the environment are kept.
// Every failure (no file, unreadable, malformed) is ignored; returns the file
// loaded, if any.
std::optional<std::filesystem::path> load(std::string_view file_name = ".env",
                                          std::filesystem::path start = std::filesystem::current_path());

}  // namespace platform::dotenv
