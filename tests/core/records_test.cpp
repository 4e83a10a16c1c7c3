/*
 * Pins the exact JSON text of the shared record types, from short event states to lap counts and
 * averages. Each test builds a value, turns it into text through one helper and mostly compares
 * the whole string, so key order, nulls and escaping are fixed along with the content. Best
 * records are first converted from a database row, and that conversion is checked on the way. The
 * rows are filled in by hand, so no database is needed.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "src/shared_types/records.h"

namespace {

using namespace tolvane_backend::shared_types;

// The comparisons depend on Json keeping keys in the order they were added. A type that sorts its
// keys would write "state" before "time".
template <class T>
std::string dump(const T& v) {
    return Json(v).dump();
}

TEST(Records, CompactEventState) {
    EXPECT_EQ(dump(CompactEventState{1700000000123, "prepare_for_start"}),
              R"({"time":1700000000123,"state":"prepare_for_start"})");
    // The quotes and the line break must come out escaped. In the raw literal, \n is a backslash
    // and a letter, just as in the JSON text.
    EXPECT_EQ(dump(CompactEventState{-5, "say \"hi\"\n"}), R"({"time":-5,"state":"say \"hi\"\n"})");
}

TEST(Records, DriverInformationFlattensTheDriverRow) {
    // One row has every optional column filled and the other has none, so each optional field is
    // seen both as a value and as null.
    tolvane_db::entity::drivers::Model full{};
    full.id = 3;
    full.name = "Ana \"Fast\" Lee";
    full.name_short = "ALE";
    full.picture = "p.png";
    full.start_no = 7;
    full.start_no_color_background = "#000";
    full.start_no_color_text = "#fff";
    full.start_no_color_border = "#f00";
    full.start_no_text_style = "normal";
    tolvane_db::entity::drivers::Model bare{};
    bare.id = -2;
    bare.name = "Bo";

    // The driver's columns stand at the top level beside car, category and points, not in an
    // object of their own.
    EXPECT_EQ(dump(DriverInformation{full, 12, SpeedCategory::APlus, 25}),
              R"({"id":3,"name":"Ana \"Fast\" Lee","name_short":"ALE","picture":"p.png","start_no":7,)"
              R"("start_no_color_background":"#000","start_no_color_text":"#fff","start_no_color_border":"#f00",)"
              R"("start_no_text_style":"normal","car":12,"category":"A+","points":25})");
    // Absent values are written as null and not dropped, so both rows produce the same set of
    // keys.
    EXPECT_EQ(dump(DriverInformation{bare, -1, SpeedCategory::Unknown, std::nullopt}),
              R"({"id":-2,"name":"Bo","name_short":null,"picture":null,"start_no":null,)"
              R"("start_no_color_background":null,"start_no_color_text":null,"start_no_color_border":null,)"
              R"("start_no_text_style":null,"car":-1,"category":"Unknown","points":null})");
}

TEST(Records, BestDataFromRow) {
    using tolvane_db::entity::sea_orm_active_enums::RecordType;
    tolvane_db::entity::best_records::Model row{};
    row.track = 2;
    row.sector = 0;
    row.driver = 5;
    row.car = 9;
    row.speed = 15;
    row.record_type = RecordType::Driver;
    row.event = 1711111111111;
    row.lap = 14;
    row.time = 6543;
    // The row stores a speed setting and the record carries its category: 15 comes out as "S+".
    const BestData best = BestData::from(row);
    EXPECT_EQ(dump(best),
              R"({"track":2,"event":1711111111111,"speed":"S+","driver":5,"sector":0,"lap":14,"time":6543,)"
              R"("car":9,"record_type":"Driver"})");

    const std::pair<std::int16_t, std::string> speeds[] = {{-1, "Unknown"}, {0, "Unknown"}, {7, "B+"}, {3, "C"}};
    for (const auto& [setting, text] : speeds) {
        // The same row is reused with only the setting changed; -1 and 0 are both outside the
        // table and give "Unknown".
        row.speed = setting;
        EXPECT_EQ(Json(BestData::from(row))["speed"], text) << setting;
    }
}

TEST(Records, LapCountTypeFlattensCountsAfterTheTag) {
    const LapCount counts{4294967295u, 1, 2, 3};  // unsigned: never written negative
    // The shared end of the expected texts has no opening brace, so that each case can put its tag
    // and keys in front.
    const std::string tail = R"("total":4294967295,"practice":1,"race":2,"qualifying":3})";
    struct Case {
        LapCountType value;
        std::string json;
    };
    // The tag comes first, then the keys of the variant, then the counts. Overall has no key of
    // its own.
    const Case cases[] = {
        {{LapCountType::Overall{counts}}, R"({"type":"overall",)" + tail},
        {{LapCountType::Track{-3, counts}}, R"({"type":"track","track":-3,)" + tail},
        {{LapCountType::TrackCategory{7, SpeedCategory::BPlus, counts}},
         R"({"type":"track_category","track":7,"category":"B+",)" + tail},
        {{LapCountType::Category{SpeedCategory::SPlus, counts}}, R"({"type":"category","category":"S+",)" + tail},
        {{LapCountType::Car{12, counts}}, R"({"type":"car","car":12,)" + tail},
    };
    for (const auto& c : cases) EXPECT_EQ(dump(c.value), c.json);
    // Counts written alone carry no tag, so the same end only needs an opening brace.
    EXPECT_EQ(dump(counts), R"({)" + tail);
}

TEST(Records, AverageTypeWritesFourSlotsWithNulls) {
    const AverageData lap{61234, 60999, 58001};
    // Zero has to appear as a number and must not be taken for a missing value; the other two are
    // a negative value and the 32-bit maximum.
    const AverageData s2{-1, 0, 2147483647};
    struct Case {
        AverageType value;
        std::string json;
    };
    // There are four slots in each text, and the position of a value is kept: one value fills the
    // first slot, and a value given third stays third with nulls around it.
    const Case cases[] = {
        {{AverageType::Overall{}}, R"({"type":"overall","data":[null,null,null,null]})"},
        {{AverageType::Category{SpeedCategory::Unknown, {lap}}},
         R"({"type":"category","category":"Unknown","data":[{"average":61234,"median":60999,"best":58001},null,null,null]})"},
        {{AverageType::Event{std::numeric_limits<std::int64_t>::max(), {std::nullopt, std::nullopt, s2}}},
         R"({"type":"event","event":9223372036854775807,"data":[null,null,{"average":-1,"median":0,"best":2147483647},null]})"},
        {{AverageType::Car{-1, {lap, lap, lap, lap}}},
         R"({"type":"car","car":-1,"data":[)"
         R"({"average":61234,"median":60999,"best":58001},{"average":61234,"median":60999,"best":58001},)"
         R"({"average":61234,"median":60999,"best":58001},{"average":61234,"median":60999,"best":58001}]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(dump(c.value), c.json);
}

}  // namespace
