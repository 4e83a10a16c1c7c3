/*
 * Converts decimal text to float or double through std::from_chars and settles the out-of-range
 * cases itself. decimal_to_double and decimal_to_float trust their input to be a well-formed
 * number, whereas parse_float_text checks the grammar first, rewrites the text into a form
 * from_chars takes, and then calls decimal_to_float. When from_chars reports a range error,
 * above_range decides from the text alone between infinity and zero.
 */
#include "platform/json/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

namespace platform::json {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a number std::from_chars found out of range lies above the range
// (rather than below it): the decimal exponent of its first significant digit
// is then positive.
bool above_range(std::string_view number) {
    std::size_t i = 0;
    if (i < number.size() && (number[i] == '-' || number[i] == '+')) ++i;
    // For "123" this ends at 2, and for "0.00012" at -4.
    std::int64_t lead = 0;  // exponent of the first significant digit, before the written exponent
    bool found = false;
    for (; i < number.size() && is_digit(number[i]); ++i) {
        if (found) {
            ++lead;
        } else if (number[i] != '0') {
            found = true;
        }
    }
    if (i < number.size() && number[i] == '.') {
        ++i;
        std::int64_t place = 0;
        for (; i < number.size() && is_digit(number[i]); ++i) {
            --place;
            if (!found && number[i] != '0') {
                found = true;
                lead = place;
            }
        }
    }
    std::int64_t exponent = 0;
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < number.size() && (number[i] == '-' || number[i] == '+')) negative = number[i++] == '-';
        for (; i < number.size() && is_digit(number[i]); ++i) {
            // Stops growing at ten digits at most, so a very long exponent cannot overflow the
            // 64-bit integer.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (number[i] - '0');
        }
        if (negative) exponent = -exponent;
    }
    // The sign is enough because the input is known to be out of range, far from exponent 0.
    // "0.00012e500" gives -4 + 500 = 496, so it lies above; "12e-400" gives 1 - 400 = -399, so it
    // lies below.
    return lead + exponent > 0;
}

// Parsing straight into F rounds once; going through double to reach a float could round twice.
template <class F>
F decimal_to(std::string_view number) {
    F value{};
    auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    (void)ptr;
    // from_chars leaves `value` untouched on a range error, so the result is chosen here: "1e400"
    // as a double gives infinity, and "-1e-400" gives negative zero.
    if (ec == std::errc::result_out_of_range) {
        bool negative = !number.empty() && number.front() == '-';
        value = above_range(number) ? std::numeric_limits<F>::infinity() : F(0);
        if (negative) value = -value;
    }
    return value;
}

// `lower` must already be lower case, since only `text` is folded. The folding covers ASCII
// letters and ignores the locale.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

}  // namespace

double decimal_to_double(std::string_view number) { return decimal_to<double>(number); }
float decimal_to_float(std::string_view number) { return decimal_to<float>(number); }

// The returned error views point at string literals, so they stay valid after the call.
Expected<float, std::string_view> parse_float_text(std::string_view text) {
    if (text.empty()) return unexpected(std::string_view("cannot parse float from empty string"));
    constexpr std::string_view invalid = "invalid float literal";
    bool negative = false;
    std::string_view rest = text;
    if (rest.front() == '+' || rest.front() == '-') {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    if (equals_ignoring_case(rest, "inf") || equals_ignoring_case(rest, "infinity")) {
        return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    }
    if (equals_ignoring_case(rest, "nan")) return negative ? -std::numeric_limits<float>::quiet_NaN()
                                                           : std::numeric_limits<float>::quiet_NaN();

    std::size_t i = 0;
    std::size_t digits = 0;
    for (; i < rest.size() && is_digit(rest[i]); ++i) ++digits;
    if (i < rest.size() && rest[i] == '.') {
        for (++i; i < rest.size() && is_digit(rest[i]); ++i) ++digits;
    }
    // Counting digits on both sides of the point together accepts "5." and ".5" but rejects ".", a
    // lone sign, and a sign followed by other text. It also guarantees that `rest` is not empty
    // further down.
    if (digits == 0) return unexpected(invalid);
    if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
        ++i;
        if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        for (; i < rest.size() && is_digit(rest[i]); ++i) ++exponent_digits;
        if (exponent_digits == 0) return unexpected(invalid);
    }
    // decimal_to ignores where from_chars stopped, so trailing text such as the "f" in "1.5f" has
    // to be rejected here or it would go unnoticed.
    if (i != rest.size()) return unexpected(invalid);

    // std::from_chars takes neither a leading '+' nor, in this form, a bare
    // leading or trailing point, so the text is handed over as sign, "0" when
    // the integer part is empty, and the rest.
    std::string buffer;
    // A leading '+' is simply not copied: "+.5e3" becomes "0.5e3", which reads as 500.
    if (negative) buffer += '-';
    if (rest.front() == '.') buffer += '0';
    buffer += rest;
    return decimal_to_float(buffer);
}

}  // namespace platform::json
