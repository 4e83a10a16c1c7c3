// The data-level messages of the reader: how a found value is named, and the
// texts for a value that does not fit its target ("invalid type: ...").
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "platform/json/value.h"

namespace platform::json {

// "i16", "i32", ... as messages name an integer type.
template <std::signed_integral T>
constexpr std::string_view integer_name() {
    if constexpr (sizeof(T) == 1) return "i8";
    else if constexpr (sizeof(T) == 2) return "i16";
    else if constexpr (sizeof(T) == 4) return "i32";
    else return "i64";
}

// Shortest text that reads back to the same double: "1.5", "12.0", "1e20", "1e-7".
std::string format_float(double value);

// The found value as messages name it: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"a\\tb\"", "sequence", "map".
std::string describe(Value value);

// The pieces one after another, built in one allocation: a message may quote
// a long text of the body, and should not hold it more often than once.
std::string joined(std::initializer_list<std::string_view> pieces);

// "invalid type: {found}, expected {expected}"
std::string invalid_type(std::string_view found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
std::string invalid_value(std::string_view found, std::string_view expected);
// "invalid length {n}, expected {expected}"
std::string invalid_length(std::size_t n, std::string_view expected);
// "missing field `{key}`", "duplicate field `{key}`"
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// "unknown variant `{text}`, expected `a`" / "`a` or `b`" / "one of `a`, `b`, `c`"
std::string unknown_variant(std::string_view text, std::span<const std::string_view> names);

}  // namespace platform::json
