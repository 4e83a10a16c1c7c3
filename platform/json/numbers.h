// Decimal text to binary floating point, correctly rounded.
#pragma once

#include <string_view>

#include "platform/common/expected.h"

namespace platform::json {

// Converts text already checked to be a decimal number (optional '-', digits
// with an optional fraction and exponent). Beyond the type's range the
// result is an infinity; below it, a zero of the same sign.
double decimal_to_double(std::string_view number);
float decimal_to_float(std::string_view number);

// Reads a 32-bit float from its standard text form: an optional sign, then
// digits with an optional fraction and exponent, or "inf", "infinity", "nan"
// in any letter case; nothing around it. The error is "cannot parse float
// from empty string" or "invalid float literal".
Expected<float, std::string_view> parse_float_text(std::string_view text);

}  // namespace platform::json
