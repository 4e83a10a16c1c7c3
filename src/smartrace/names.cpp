/*
 * Splits a posted car name at square brackets and turns a bracketed integer into the car number.
 * extract_name hands the pieces after the first to parse_i16; what that rejects goes back into the
 * name, and trailing_space_length then trims the joined result. "GT3 Coupe [12]" gives "GT3 Coupe"
 * and 12.
 */
#include "src/smartrace/names.h"

namespace tolvane_backend::smartrace::car {

namespace {

// Optional sign, then ASCII digits only, within the 16-bit range.
std::optional<std::int16_t> parse_i16(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    std::int32_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // Stopping here keeps value from overflowing on long input. 32768 may pass because
        // "-32768" needs it; without a minus sign it is refused after the loop.
        if (value > 32768) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > 32767) return std::nullopt;
    return static_cast<std::int16_t>(value);
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Length in bytes of the last code point when it is white space, else 0.
std::size_t trailing_space_length(std::string_view s) {
    if (s.empty()) return 0;
    // Steps back over at most three continuation bytes to the lead byte, so E3 80 80 is read as
    // one code point, 0x3000.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data() + start);
    std::size_t len = s.size() - start;
    char32_t c = 0;
    if (len == 1 && p[0] < 0x80) {
        c = p[0];
    } else if (len == 2 && (p[0] & 0xE0) == 0xC0) {
        c = ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    } else if (len == 3 && (p[0] & 0xF0) == 0xE0) {
        c = ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    } else {
        return 0;  // four-byte code points hold no white space
    }
    return is_unicode_space(c) ? len : 0;
}

}  // namespace

ExtractedName extract_name(std::string_view posted) {
    ExtractedName out;
    std::size_t piece_start = 0;
    bool first = true;
    // Running to size() inclusive closes the last piece, which need not end in a bracket.
    for (std::size_t i = 0; i <= posted.size(); ++i) {
        if (i < posted.size() && posted[i] != '[' && posted[i] != ']') continue;
        std::string_view piece = posted.substr(piece_start, i - piece_start);
        piece_start = i + 1;
        // The first piece stays text even when it is a number, so "12" is a name without a number.
        if (!first) {
            if (auto number = parse_i16(piece)) {
                out.number = number;
                continue;
            }
        }
        first = false;
        out.name += piece;
    }
    while (std::size_t n = trailing_space_length(out.name)) out.name.resize(out.name.size() - n);
    return out;
}

}  // namespace tolvane_backend::smartrace::car
