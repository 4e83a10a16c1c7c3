// Parameter encoding: values in the text form the server reads back exactly.
#include "platform/pg/params.h"

#include <charconv>
#include <cmath>

namespace platform::pg {

namespace {

template <class Int>
std::string int_text(Int v) {
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars cannot run
    // out of room and its error code goes unread.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

template <class Int>
std::string array_literal(const std::vector<Int>& values) {
    std::string out;
    // Two braces and a guess of four characters per element; longer numbers only make the string
    // grow.
    out.reserve(2 + values.size() * 4);
    out += '{';
    char buf[24];
    for (std::size_t i = 0; i < values.size(); ++i) {
        // No comma before the first element; an empty vector skips the loop and gives {}, an empty
        // array rather than NULL.
        if (i) out += ',';
        auto r = std::to_chars(buf, buf + sizeof buf, values[i]);
        out.append(buf, r.ptr);
    }
    out += '}';
    return out;
}

}  // namespace

Param::Param(std::int16_t v) : text_(int_text(v)) {}
Param::Param(std::int32_t v) : text_(int_text(v)) {}
Param::Param(std::int64_t v) : text_(int_text(v)) {}
Param::Param(std::uint16_t v) : text_(int_text(v)) {}
Param::Param(bool v) : text_(v ? "t" : "f") {}
Param::Param(double v) {
    // Spelled as PostgreSQL prints them, where to_chars would write nan and inf.
    if (std::isnan(v)) {
        text_ = "NaN";
    } else if (std::isinf(v)) {
        text_ = v > 0 ? "Infinity" : "-Infinity";
    } else {
        // The longest shortest-form double, such as -2.2250738585072014e-308, takes 24 characters.
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, v);  // shortest text that reads back exactly
        text_ = std::string(buf, r.ptr);
    }
}
Param::Param(const std::vector<std::int16_t>& v) : text_(array_literal(v)) {}
Param::Param(const std::vector<std::int32_t>& v) : text_(array_literal(v)) {}
Param::Param(const std::vector<std::int64_t>& v) : text_(array_literal(v)) {}

}  // namespace platform::pg
