/*
 * Turns parsed JSON values, and the ways they can fail to fit, into message text. A caller first
 * names the found value with describe, which picks a formatter by kind, then passes that text as
 * `found` to a builder such as invalid_type. Numbers go through format_float and strings through
 * show_string, so a message shows floats with a point or an exponent and control characters in
 * escaped form. The functions keep no state between calls, so they need no particular order.
 */
#include "platform/json/describe.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace platform::json {

// The digits come from std::to_chars in scientific form and are laid out again by hand. For
// example 12.0 arrives as "1.2e+01", giving digits "12", exponent 1 and point 2, and leaves as
// "12.0".
std::string format_float(double value) {
    // NaN and the infinities must leave here: their text has no exponent part for the code below
    // to split off. The sign of a NaN is dropped.
    if (value != value) return "NaN";
    if (value == 1.0 / 0.0) return "inf";
    if (value == -1.0 / 0.0) return "-inf";

    // Shortest round-trip digits, then laid out: plain decimals for moderate
    // magnitudes (always with a fractional part), an exponent otherwise.
    char sci[64];
    // The longest shortest-form double, such as -1.7976931348623157e+308, takes 24 characters, so
    // the buffer cannot run out and `ec` needs no check.
    auto [end, ec] = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    (void)ec;
    std::string_view text(sci, static_cast<std::size_t>(end - sci));
    std::string out;
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    auto e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.') digits += c;
    }
    // atoi needs a terminated string, hence the copy. It accepts the sign and leading zero that
    // to_chars writes, so "+01" gives 1 and "-07" gives -7.
    int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    // The sign is already in `out`, so negative zero reads "-0.0".
    if (digits == "0") {
        out += "0.0";
        return out;
    }
    int length = static_cast<int>(digits.size());
    int point = exponent + 1;  // digits before the decimal point
    // Plain decimals go up to 16 integer digits: 1e15 has point 16 and is padded with zeros to
    // "1000000000000000.0", while 1e16 has point 17 and becomes "1e16".
    if (point > 0 && point <= 16) {
        if (length <= point) {
            out += digits;
            out.append(static_cast<std::size_t>(point - length), '0');
            out += ".0";
        } else {
            out += digits.substr(0, static_cast<std::size_t>(point));
            out += '.';
            out += digits.substr(static_cast<std::size_t>(point));
        }
    } else if (point <= 0 && point > -5) {
        // Here -point zeros follow the decimal point: 1e-5 has point -4 and gives "0.00001". 1e-6
        // has point -5 and falls through to the exponent form.
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(exponent);
    }
    return out;
}

namespace {

// Hands `text` to `put` piece by piece as a message shows it: quotes,
// backslashes and control characters escaped, everything else as it is.
template <class Put>
void show_string(std::string_view text, Put put) {
    std::size_t plain = 0;  // start of the run of bytes shown as they are
    // Flushes the plain run before position i, emits the replacement, and restarts the run after
    // the `length` bytes it replaced. The flushed run may be empty, so `put` must accept empty
    // pieces.
    auto escape = [&](std::size_t i, std::size_t length, std::string_view shown) {
        put(text.substr(plain, i - plain));
        put(shown);
        plain = i + length;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            // `continue` goes on with the for loop, not the switch, and so skips the control
            // character check below.
            case '"': escape(i, 1, "\\\""); continue;
            case '\\': escape(i, 1, "\\\\"); continue;
            case '\t': escape(i, 1, "\\t"); continue;
            case '\r': escape(i, 1, "\\r"); continue;
            case '\n': escape(i, 1, "\\n"); continue;
            default: break;
        }
        unsigned control = 0;
        std::size_t length = 1;
        if (c < 0x20 || c == 0x7f) {
            control = c;
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // U+0080..U+009F: control characters too.
            control = static_cast<unsigned char>(text[i + 1]);
            length = 2;
        } else {
            continue;
        }
        char shown[8];
        auto written = fmt::format_to_n(shown, sizeof shown, "\\u{{{:x}}}", control);
        escape(i, length, std::string_view(shown, written.size));
        // Steps over the second byte of a pair; the loop's own increment covers the first.
        i += length - 1;
    }
    put(text.substr(plain));
}

// Runs show_string twice over the same text, once to count and once to append, so both passes must
// yield the same pieces.
std::string describe_string(std::string_view text) {
    // Measured first, so that a long string is not copied while it grows.
    std::size_t size = 0;
    show_string(text, [&size](std::string_view piece) { size += piece.size(); });
    std::string out;
    // The 9 extra bytes are the 8 of the opening word, space and quote, plus the closing quote.
    out.reserve(size + 9);
    out += "string \"";
    show_string(text, [&out](std::string_view piece) { out += piece; });
    out += '"';
    return out;
}

std::string describe_unsigned(std::uint64_t value) { return fmt::format("integer `{}`", value); }
std::string describe_signed(std::int64_t value) { return fmt::format("integer `{}`", value); }
std::string describe_float(double value) { return fmt::format("floating point `{}`", format_float(value)); }

}  // namespace

std::string describe(Value value) {
    switch (value.kind()) {
        case Kind::Null: return "null";
        case Kind::Bool: return value.as_bool() ? "boolean `true`" : "boolean `false`";
        case Kind::Unsigned: return describe_unsigned(value.as_unsigned());
        case Kind::Signed: return describe_signed(value.as_signed());
        case Kind::Float: return describe_float(value.as_float());
        case Kind::String: return describe_string(value.as_string());
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
    }
    // Reached only when kind() returns something outside the cases above.
    return "null";
}

std::string joined(std::initializer_list<std::string_view> pieces) {
    std::size_t size = 0;
    for (auto piece : pieces) size += piece.size();
    std::string out;
    out.reserve(size);
    for (auto piece : pieces) out += piece;
    return out;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
    return joined({"invalid type: ", found, ", expected ", expected});
}

std::string invalid_value(std::string_view found, std::string_view expected) {
    return joined({"invalid value: ", found, ", expected ", expected});
}

std::string invalid_length(std::size_t n, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", n, expected);
}

std::string missing_field(std::string_view key) { return joined({"missing field `", key, "`"}); }
std::string duplicate_field(std::string_view key) { return joined({"duplicate field `", key, "`"}); }

// The wording depends on the number of names. `text` stays out of the formatted part and is copied
// once, by joined, exactly as given and without the escaping describe_string applies.
std::string unknown_variant(std::string_view text, std::span<const std::string_view> names) {
    std::string expected;
    if (names.size() == 1) {
        expected = fmt::format("`{}`", names[0]);
    } else if (names.size() == 2) {
        expected = fmt::format("`{}` or `{}`", names[0], names[1]);
    } else {
        expected = "one of ";
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i > 0) expected += ", ";
            expected += fmt::format("`{}`", names[i]);
        }
    }
    return joined({"unknown variant `", text, "`, expected ", expected});
}

}  // namespace platform::json
