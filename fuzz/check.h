// What the fuzz targets share: a failed check writes what was expected and the
// text concerned to standard error and aborts, which libFuzzer reports as a
// crash and keeps the input of (crash-<sha1>).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace fuzz {

// Printable form of arbitrary bytes: ASCII as it is, the rest as \xNN.
inline std::string printable(std::string_view text, std::size_t limit = 400) {
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        }
    }
    if (text.size() > limit) out += "...";
    return out;
}

// Written straight to file descriptor 2: the request target swaps the C
// stream `stderr` to collect the server's diagnostic lines.
[[noreturn]] inline void fail(std::string_view what, std::string_view text = {}) {
    std::string report = "\n== fuzz check failed: " + std::string(what) + "\n";
    if (!text.empty()) report += "== concerning: \"" + printable(text) + "\"\n";
    for (std::size_t done = 0; done < report.size();) {
        const auto n = ::write(2, report.data() + done, report.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    std::abort();
}

inline void check(bool ok, std::string_view what, std::string_view text = {}) {
    if (!ok) fail(what, text);
}

// Well-formed UTF-8, decoded by code point: an oracle of its own, independent
// of the server's UTF-8 helpers, which the targets exercise.
inline bool is_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length;
        std::uint32_t code;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xe0) == 0xc0) {
            length = 2, code = lead & 0x1f;
        } else if ((lead & 0xf0) == 0xe0) {
            length = 3, code = lead & 0x0f;
        } else if ((lead & 0xf8) == 0xf0) {
            length = 4, code = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            code = (code << 6) | (next & 0x3f);
        }
        constexpr std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kShortest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
        i += length;
    }
    return true;
}

// JSON text, by nlohmann's reader held to the strict grammar: it takes a NUL
// byte for the end of the text and skips a leading byte order mark, but JSON
// never holds an unescaped NUL and a reader may refuse a BOM.
inline bool is_json(std::string_view text) {
    return !text.starts_with("\xef\xbb\xbf") && text.find('\0') == std::string_view::npos &&
           nlohmann::json::accept(text.begin(), text.end());
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzz
