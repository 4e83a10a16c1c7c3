/*
 * Finds a settings file by walking up from a directory, parses all of it, and only then puts its
 * entries into the process environment. load() hands the whole text to parse(), which cuts it into
 * lines and passes what follows the first '=' to parse_value(). An error returns the same way,
 * gaining its line number in parse(), and load() reports it with no variable set. setenv changes
 * state shared by the process, so no other thread may be using the environment meanwhile.
 */
#include "platform/dotenv/dotenv.h"
#include "platform/common/diagnostics.h"
#include "platform/common/text.h"

#include <fmt/format.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace platform::dotenv {
namespace {

// isalnum is undefined for negative values other than EOF, hence the cast.
bool is_key_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
}

// A leading carriage return is trimmed too: harmless, as keys and values never start with one.
std::string_view trim(std::string_view s) { return text::trim(s, " \t\r"); }

// Reads a value: quoted (the rest of the line after the closing quote may only be a comment) or bare
// (up to an inline " #" comment). An error names what is wrong.
Expected<std::string, std::string> parse_value(std::string_view v) {
    v = trim(v);
    if (v.empty()) return std::string();
    const char quote = v.front();
    if (quote == '"' || quote == '\'') {
        std::string out;
        std::size_t i = 1;
        for (; i < v.size() && v[i] != quote; ++i) {
            // Stepping over the escaped character keeps \" from ending the value; an escape other
            // than n, t or r yields the character itself.
            if (quote == '"' && v[i] == '\\' && i + 1 < v.size()) {
                const char e = v[++i];
                out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
            } else {
                out += v[i];
            }
        }
        if (i >= v.size()) return unexpected(fmt::format("no closing {} quote", quote));
        const std::string_view rest = trim(v.substr(i + 1));
        if (!rest.empty() && rest.front() != '#') return unexpected(std::string("text after the closing quote"));
        return out;
    }
    // The space is required: `a#b # note` gives `a#b`.
    if (const auto hash = v.find(" #"); hash != std::string_view::npos) v = trim(v.substr(0, hash));
    return std::string(v);
}

}  // namespace

Expected<Entries, Malformed> parse(std::string_view text) {
    Entries entries;
    for (std::size_t number = 1; !text.empty(); ++number) {
        const auto nl = text.find('\n');
        std::string_view line = trim(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.starts_with("export ")) line = trim(line.substr(7));
        // Only the first '=' splits, so `A=b=c` gives A the value `b=c`.
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) return unexpected(Malformed{number, "no \"=\" (KEY=VALUE expected)"});
        const std::string_view key = trim(line.substr(0, eq));
        if (key.empty()) return unexpected(Malformed{number, "no name before \"=\""});
        for (char c : key) {
            if (!is_key_char(c)) return unexpected(Malformed{number, "a name may hold only letters, digits, _ . -"});
        }
        auto value = parse_value(line.substr(eq + 1));
        if (!value) return unexpected(Malformed{number, std::move(value).error()});
        entries.emplace_back(std::string(key), std::move(*value));
    }
    return entries;
}

std::optional<std::filesystem::path> load(std::string_view file_name, std::filesystem::path start) {
    std::error_code ec;
    // A relative start such as `a/b` goes on to `a`, then ends at the empty path.
    for (auto dir = start; !dir.empty(); dir = dir.parent_path()) {
        const auto candidate = dir / file_name;
        if (std::filesystem::is_regular_file(candidate, ec)) {
            std::ifstream in(candidate, std::ios::binary);
            // A file that is found but cannot be opened ends the search; parent directories are
            // not tried.
            if (!in) return std::nullopt;
            std::ostringstream text;
            text << in.rdbuf();
            auto entries = parse(text.str());
            if (!entries) {
                // The line's text is not shown: it may hold a password.
                platform::diagnostics::error_line(fmt::format("[WARNING] Ignoring {}: line {}: {}", candidate.string(),
                                                              entries.error().line, entries.error().reason));
                return std::nullopt;
            }
            // Without overwriting, the first of two entries with the same key wins as well.
            for (const auto& [key, value] : *entries) {
                ::setenv(key.c_str(), value.c_str(), /*overwrite=*/0);
            }
            return candidate;
        }
        // The root is its own parent, so without this check the loop would never end.
        if (dir == dir.parent_path()) break;
    }
    return std::nullopt;
}

}  // namespace platform::dotenv
