// Percent-encoding of a URL component: everything but RFC 3986's unreserved characters.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Works byte by byte, so a multi-byte character becomes one escape per byte, and a '%' already
// present is escaped again.
inline std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Unsigned, so both table indexes stay within 0 to 15: byte 0xE9 gives 14 and 9, hence "%E9".
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

}  // namespace platform
