// The general JSON layer under the body reader: number texts, positions, and
// unescaped strings that outlive many others.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "src/api/data_interface/messages.h"
#include "platform/json/describe.h"
#include "platform/json/numbers.h"
#include "platform/json/reader.h"

namespace {

namespace json = platform::json;

TEST(FormatFloat, ShortestTextWithPointOrExponent) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {1.5, "1.5"},
        {12.0, "12.0"},
        {-3.0, "-3.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1234567890123456.0, "1234567890123456.0"},
        {1e16, "1e16"},
        {1.2345e17, "1.2345e17"},
        {18446744073709551616.0, "1.8446744073709552e19"},
        {0.0001, "0.0001"},
        {0.00001234, "0.00001234"},
        {0.000001234, "1.234e-6"},
        {1e-7, "1e-7"},
        {5e-324, "5e-324"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(json::format_float(c.value), c.text);
}

TEST(ParseFloatText, RefusedTexts) {
    for (const char* text : {"+", "-", ".", "e5", "1e", "1e+", "1_0", " 1", "1 ", "0x10", "infinit", "nana", "1.2.3"}) {
        auto read = json::parse_float_text(text);
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error(), "invalid float literal") << text;
    }
    auto empty = json::parse_float_text("");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "cannot parse float from empty string");
}

TEST(ParseFloatText, RoundsOnceToSinglePrecision) {
    // Through double first, 16777217.000000001 would land on a tie and round down.
    EXPECT_EQ(*json::parse_float_text("16777217.000000001"), 16777218.0f);
    EXPECT_EQ(*json::parse_float_text("16777217"), 16777216.0f);
    EXPECT_EQ(*json::parse_float_text("3.4028236e38"), INFINITY);
    EXPECT_EQ(*json::parse_float_text("-1e-50"), 0.0f);
    EXPECT_TRUE(std::signbit(*json::parse_float_text("-1e-50")));
}

TEST(Position, LinesAndByteColumns) {
    std::string_view text = "ab\ncd\n\xc3\xa9x";
    EXPECT_EQ(json::position_of(text, 0).line, 1u);
    EXPECT_EQ(json::position_of(text, 0).column, 0u);
    EXPECT_EQ(json::position_of(text, 2).column, 2u);
    EXPECT_EQ(json::position_of(text, 3).line, 2u);  // just after a line feed: next line, column 0
    EXPECT_EQ(json::position_of(text, 3).column, 0u);
    EXPECT_EQ(json::position_of(text, 5).column, 2u);
    EXPECT_EQ(json::position_of(text, 9).line, 3u);  // columns count bytes, not characters
    EXPECT_EQ(json::position_of(text, 9).column, 3u);
}

// Unescaped strings are copied into the document's own storage; many of them,
// and one larger than a storage block, must all read back intact.
TEST(Strings, ManyEscapedStringsStayIntact) {
    using namespace tolvane_backend::api::data_interface;
    std::string body = R"({"time":1,"event_type":"event.end","event_data":{)";
    std::map<std::string, std::string> expected;
    for (int i = 0; i < 600; ++i) {
        std::string key = "k\\u00e9" + std::to_string(i);
        std::string value = "v\\t\\\"" + std::to_string(i * 7) + "\\/";
        body += "\"" + key + "\":\"" + value + "\",";
        expected["k\xc3\xa9" + std::to_string(i)] = "v\t\"" + std::to_string(i * 7) + "/";
    }
    std::string big(10000, 'x');
    body += R"("big":"\n)" + big + "\"}}";
    expected["big"] = "\n" + big;

    auto read = read_wrapper(body);
    ASSERT_TRUE(read) << read.error().message;
    ASSERT_NE(read->event.event_end(), nullptr);
    EXPECT_EQ(read->event.event_end()->entries, expected);
}

}  // namespace
