// Small text helpers the layers share: ASCII case, trimming, key=value lists.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::text {

// ASCII only: protocol tokens (header names, media types) and the server's own
// names are ASCII, and a locale must not change how they compare.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string to_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

inline bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

// Removes the given characters (by default spaces and tabs) from both ends.
inline std::string_view trim(std::string_view s, std::string_view blanks = " \t") {
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// Calls f(key, value) for each non-empty item of "k=v&k2=v2" (a query string or
// a form body), undecoded; an item without '=' has an empty value.
template <class F>
void for_each_pair(std::string_view list, F&& f) {
    while (!list.empty()) {
        const auto amp = list.find('&');
        const std::string_view item = list.substr(0, amp);
        list = amp == std::string_view::npos ? std::string_view{} : list.substr(amp + 1);
        if (item.empty()) continue;
        const auto eq = item.find('=');
        f(item.substr(0, eq), eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1));
    }
}

}  // namespace platform::text
