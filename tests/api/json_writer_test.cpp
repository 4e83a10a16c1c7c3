// Answers are written straight as text: every value must come out exactly as
// the JSON library's compact dump of the same value (with replacement
// characters for text that is not UTF-8), and a record's tree form must hold
// the same keys in the same order.
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/json/writer.h"
#include "src/api/best/best.h"
#include "src/api/events/events.h"
#include "src/shared_types/records.h"

namespace {

using Json = nlohmann::ordered_json;

std::string dumped(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

TEST(JsonWriter, StringsAreWrittenAsTheLibraryDumpsThem) {
    // The case with a NUL is built with an explicit length, sizeof minus 1 for the terminator,
    // because a std::string made from a bare literal would end at the embedded NUL. The malformed
    // cases cover truncated, stray, overlong, surrogate and out-of-range sequences.
    const std::vector<std::string> cases = {
        "",
        "plain text",
        "quote \" and backslash \\ and slash /",
        std::string("controls \b\f\n\r\t \x01 \x1f \x7f and a NUL \0 inside",
                    sizeof("controls \b\f\n\r\t \x01 \x1f \x7f and a NUL \0 inside") - 1),
        "UTF-8: \xc3\xa9 \xe2\x82\xac \xf0\x9f\x8f\x81",
        "cut short: \xe2\x82",
        "lone continuation \x80 byte",
        "overlong \xc0\xaf and \xe0\x80\xaf",
        "surrogate \xed\xa0\x80 half",
        "above U+10FFFF \xf4\x90\x80\x80",
        "\xff\xfe",
        "last byte \xc3",
    };
    for (const auto& text : cases) {
        EXPECT_EQ(platform::json::text(text), dumped(Json(text))) << text;
    }
    // Side by side, each kind of string keeps its separator: plain, escaped,
    // replaced, and as a key.
    EXPECT_EQ(platform::json::text(cases), dumped(Json(cases)));
    std::string keyed;
    platform::json::Writer w(keyed);
    w.begin_object();
    for (const auto& text : cases) {
        w.key(text);
        w.string(text);
    }
    w.end_object();
    // ordered_json keeps insertion order, so the members line up with the writer's calls. The
    // cases must stay distinct: a repeated key would overwrite its member here, while the loop
    // above writes it again.
    Json expected = Json::object();
    for (const auto& text : cases) expected[text] = text;
    EXPECT_EQ(keyed, dumped(expected));
}

TEST(JsonWriter, NumbersNullsAndContainersAreWrittenAsTheLibraryDumpsThem) {
    EXPECT_EQ(platform::json::text(std::numeric_limits<std::int64_t>::min()),
              dumped(Json(std::numeric_limits<std::int64_t>::min())));
    // This value does not fit std::int64_t; converted to a signed type it would come out as -1.
    EXPECT_EQ(platform::json::text(std::numeric_limits<std::uint64_t>::max()),
              dumped(Json(std::numeric_limits<std::uint64_t>::max())));
    EXPECT_EQ(platform::json::text(std::int16_t{-7}), "-7");
    EXPECT_EQ(platform::json::text(true), "true");
    EXPECT_EQ(platform::json::text(std::optional<std::int32_t>{}), "null");
    EXPECT_EQ(platform::json::text(std::vector<std::int16_t>{}), "[]");
    EXPECT_EQ(platform::json::text(std::vector<std::pair<std::int16_t, std::int16_t>>{{1, 2}, {3, -4}}),
              "[[1,2],[3,-4]]");
    EXPECT_EQ(platform::json::text(std::array<std::optional<std::int32_t>, 3>{1, std::nullopt, 3}), "[1,null,3]");
    // A value only the library knows how to write goes through it.
    EXPECT_EQ(platform::json::text(Json::parse(R"({"b":1.5,"a":[null,"x"]})")), R"({"b":1.5,"a":[null,"x"]})");
}

TEST(JsonWriter, RecordsAsTextAndAsTreesAgree) {
    namespace entity = tolvane_db::entity;
    using tolvane_backend::shared_types::BestData;
    using tolvane_backend::shared_types::DriverInformation;
    using tolvane_backend::shared_types::SpeedCategory;

    entity::drivers::Model driver{};
    driver.id = 3;
    driver.name = "Zo\xc3\xab \"Z\"";
    DriverInformation info{driver, 12, SpeedCategory::from(8), std::nullopt};
    BestData best{};
    best.track = 1;
    // Too large for 32 bits, so a narrowed event id would change the text.
    best.event = 1'000'000'000'000;
    best.speed = SpeedCategory::from(20);
    best.time = 12345;

    tolvane_backend::api::events::EventInformation view;
    view.id = 9;
    view.title = "Night\nrace";
    view.track.id = 1;
    view.track.name = "Home";
    // Two entries make the writer place a comma between whole records, not just between fields.
    view.drivers = {info, info};
    view.season = 2;
    entity::laps::Model lap{};
    lap.event_id = 9;
    lap.sector_times = {1, 2, 3};
    view.laps = {lap};
    view.bests.track = {best};
    view.bests.driver = {best, best};

    tolvane_backend::api::best::BestComposite composite;
    // Only index 2 is assigned, so the two forms must also agree on slots left at their default.
    composite.data[2] = best;
    composite.drivers = {driver};

    // text() writes the record directly, while Json(view) builds the tree first. As the tree keeps
    // insertion order, comparing the dumps also catches keys that are in a different order.
    EXPECT_EQ(platform::json::text(view), dumped(Json(view)));
    EXPECT_EQ(platform::json::text(composite), dumped(Json(composite)));
}

}  // namespace
