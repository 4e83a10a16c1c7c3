// UTF-8 well-formedness: no overlong forms, no surrogates, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::utf8 {

struct Step {
    bool ok;          // a well-formed sequence starts at the position
    std::size_t end;  // after it; when not ok, after the longest prefix that could have begun one (at least one byte)
};

inline Step step(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    if (b < 0x80) return {true, i + 1};
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return {false, i + 1};
    }
    std::size_t j = i + 1;
    for (std::size_t n = 0; n < need; ++n, ++j) {
        const unsigned char lower = n == 0 ? lo : 0x80, upper = n == 0 ? hi : 0xBF;
        if (j >= s.size() || byte(j) < lower || byte(j) > upper) return {false, j};
    }
    return {true, j};
}

inline bool valid(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto st = step(s, i);
        if (!st.ok) return false;
        i = st.end;
    }
    return true;
}

// Each maximal invalid subsequence becomes U+FFFD.
inline std::string lossy(std::string_view s) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto st = step(s, i);
        if (st.ok) {
            out.append(s.substr(i, st.end - i));
        } else {
            out += kReplacement;
        }
        i = st.end;
    }
    return out;
}

}  // namespace platform::utf8
