// The pieces under the query readers: integer reading and form decoding.
#include "platform/common/asio.h"  // before any Asio header

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/http/query.h"

namespace http = platform::http;

namespace {

// Checks parse_integer at the limits of three integer types, and form_decode on plus signs,
// percent escapes and broken UTF-8. These four texts are the exact reasons the parser is expected
// to give. Each integer row goes through check(), which compares either the value or the reason.
const std::string kEmpty = "cannot parse integer from empty string";
const std::string kInvalid = "invalid digit found in string";
const std::string kLarge = "number too large to fit in target type";
const std::string kSmall = "number too small to fit in target type";

template <class V>
struct IntCase {
    std::string text;
    std::optional<V> value;
    // Compared only when value is empty, so rows that succeed leave it blank.
    std::string reason;
};

template <class V>
void check(const IntCase<V>& c) {
    // The quotes make an empty text or a stray blank visible in a failure message.
    SCOPED_TRACE("\"" + c.text + "\"");
    auto r = http::parse_integer<V>(c.text);
    if (c.value) {
        // A failed ASSERT leaves check() alone, so the caller's loop goes on to the remaining
        // rows.
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, *c.value);
    } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.reason);
    }
}

}  // namespace

TEST(ParseInteger, Signed16Bit) {
    // The negative side reaches one further: -32768 fits although 32768 does not, so reading the
    // digits as a positive 16-bit value and negating it would fail. A sign without digits is an
    // invalid digit, not an empty string.
    const IntCase<std::int16_t> cases[] = {
        {"0", 0, ""},
        {"-5", -5, ""},
        {"+12", 12, ""},
        {"007", 7, ""},
        {"32767", 32767, ""},
        {"-32768", -32768, ""},
        {"32768", std::nullopt, kLarge},
        {"40000", std::nullopt, kLarge},
        {"-32769", std::nullopt, kSmall},
        {"-40000", std::nullopt, kSmall},
        {"", std::nullopt, kEmpty},
        {"+", std::nullopt, kInvalid},
        {"-", std::nullopt, kInvalid},
        {" 1", std::nullopt, kInvalid},
        {"1 ", std::nullopt, kInvalid},
        {"+-1", std::nullopt, kInvalid},
        {"0x10", std::nullopt, kInvalid},
        {"1.0", std::nullopt, kInvalid},
        // Read left to right: whichever comes first, a bad digit or the overflow.
        {"99999x", std::nullopt, kLarge},
        {"x99999", std::nullopt, kInvalid},
        {"-99999x", std::nullopt, kSmall},
    };
    for (const auto& c : cases) check(c);
}

TEST(ParseInteger, Signed64Bit) {
    // Here the limits are those of the widest standard integers, so the overflow has to be noticed
    // before it happens.
    const IntCase<std::int64_t> cases[] = {
        {"9223372036854775807", INT64_MAX, ""},
        {"-9223372036854775808", INT64_MIN, ""},
        {"9223372036854775808", std::nullopt, kLarge},
        {"-9223372036854775809", std::nullopt, kSmall},
        {"1733150000000", 1733150000000, ""},
    };
    for (const auto& c : cases) check(c);
}

TEST(ParseInteger, Unsigned64BitTakesOnlyAPlusSign) {
    // A minus sign counts as a bad digit for an unsigned type. Even "-0" is refused, and the
    // reason is kInvalid, not kSmall.
    const IntCase<std::uint64_t> cases[] = {
        {"+5", 5, ""},
        {"18446744073709551615", UINT64_MAX, ""},
        {"18446744073709551616", std::nullopt, kLarge},
        {"-1", std::nullopt, kInvalid},
        {"-0", std::nullopt, kInvalid},
        {"abc", std::nullopt, kInvalid},
        {"", std::nullopt, kEmpty},
    };
    for (const auto& c : cases) check(c);
}

TEST(FormDecode, PlusPercentAndInvalidUtf8) {
    // A plus is turned into a blank before escapes are decoded, so "S%2B" keeps its plus.
    // Incomplete or non-hex escapes stay as written. The bytes EF BF BD are U+FFFD, the
    // replacement character: E2 82 is a valid start of a sequence and gives one, while A0 cannot
    // follow ED, so ED, A0 and 80 give one each.
    const std::pair<std::string, std::string> cases[] = {
        {"a+b", "a b"},
        {"S%2B", "S+"},
        {"S+", "S "},
        {"%41%62", "Ab"},
        {"%zz", "%zz"},
        {"%4", "%4"},
        {"100%", "100%"},
        {"%C3%A9", "\xC3\xA9"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"%FF", "\xEF\xBF\xBD"},
        {"%E2%82", "\xEF\xBF\xBD"},                                   // truncated sequence: one replacement
        {"%E2%82A", "\xEF\xBF\xBD" "A"},
        {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},        // surrogate: three
        {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
        {"%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                       // overlong
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(http::form_decode(in), out) << in;
    // With false as second argument the plus stays, and percent escapes are still decoded.
    EXPECT_EQ(http::percent_decode("a+b%20c", false), "a+b c");
}
