// GET /api/v3/best and GET /api/v3/bests over seeded best records.
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/api/best/best.h"
#include "tests/api/best_records_seed.h"

namespace {

using tolvane_backend::api::best::BestRecord;
using tolvane_backend::api::best::filter_bests;
using api_test::Rec;
using api_test::warnings_in;

// Restates the speed-to-category table by hand, so the expected bodies do not depend on the code
// under test. Settings outside 1 to 15, such as -1, 0 and 16, fall through to "Unknown".
const char* category_of(int speed) {
    if (speed >= 1 && speed <= 3) return "C";
    if (speed >= 4 && speed <= 6) return "B";
    if (speed == 7) return "B+";
    if (speed >= 8 && speed <= 10) return "A";
    if (speed == 11) return "A+";
    if (speed >= 12 && speed <= 14) return "S";
    if (speed == 15) return "S+";
    return "Unknown";
}

// Builds the expected JSON of one record. Bodies are compared as text, so the key order here is
// part of what the tests check, and speed appears as its category name, not as the stored number.
std::string record_json(const Rec& r) {
    std::string type = r.type;
    // The database holds "track" where the answer shows "Track". The arithmetic needs a non-empty
    // type that starts with a lower-case ASCII letter.
    type[0] = static_cast<char>(type[0] - 'a' + 'A');
    return fmt::format(R"({{"track":{},"event":{},"speed":"{}","driver":{},"sector":{},"lap":{},"time":{},)"
                       R"("car":{},"record_type":"{}"}})",
                       r.track, r.event, category_of(r.speed), r.driver, r.sector, r.lap, r.time, r.car, type);
}

// Matches the drivers inserted by the fixture: they get an id and a name and nothing else, so the
// remaining members are null.
std::string driver_json(int id) {
    return fmt::format(R"({{"id":{},"name":"Driver {}","name_short":null,"picture":null,"start_no":null,)"
                       R"("start_no_color_background":null,"start_no_color_text":null,)"
                       R"("start_no_color_border":null,"start_no_text_style":null}})",
                       id, id);
}

// Keeps the order of ids, so a test must list them as the endpoint does, ascending and without
// repeats. An empty list gives "[]".
std::string drivers_json(const std::vector<int>& ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? "," : "") + driver_json(ids[i]);
    return out + "]";
}

using BestApi = api_test::BestRecordsTest;

// A small record set over two tracks, three drivers and several categories.
const std::map<std::string, Rec> kRecords = {
    {"r1", {1, 0, 1, 1, 5, "track", 100, 1, 5000}},   // B
    {"r2", {1, 0, 2, 2, 5, "event", 200, 2, 5100}},   // B
    {"r3", {1, 1, 2, 1, 5, "track", 200, 2, 1500}},   // B
    {"r4", {1, 0, 3, 1, 12, "track", 100, 3, 4800}},  // S: fastest whole lap of all
    {"r5", {2, 2, 1, 2, -1, "track", 300, 1, 2000}},  // Unknown, no speed reported
    {"r6", {1, 3, 1, 2, 0, "track", 100, 2, 1700}},   // Unknown, setting 0
    {"r7", {1, 3, 1, 2, 16, "car", 200, 4, 1900}},    // Unknown, setting 16
};

// Starts a test with kRecords already stored; tests that need an empty table or their own rows use
// BestApi directly.
class BestApiSeeded : public BestApi {
protected:
    // The base SetUp must run first: it inserts the tracks, drivers and cars that the seeded
    // records refer to.
    void SetUp() override {
        BestApi::SetUp();
        std::vector<Rec> all;
        for (const auto& [name, r] : kRecords) all.push_back(r);
        seed(all);
    }
};

// Four slots of record names ("" for null) and the drivers listed.
std::string best_body(const std::vector<std::string>& slots, const std::vector<int>& drivers) {
    // The position in slots is the sector index. A record name missing from kRecords makes at()
    // throw, so a mistyped name cannot pass as null.
    std::string out = R"({"data":[)";
    for (std::size_t i = 0; i < slots.size(); ++i) {
        out += (i ? "," : "") + (slots[i].empty() ? std::string("null") : record_json(kRecords.at(slots[i])));
    }
    return out + "]," + R"("drivers":)" + drivers_json(drivers) + "}";
}

// With no records stored, filters and counts change nothing: /best still answers four nulls and
// /bests four empty lists. The check on res.lines makes sure that an empty table is not reported
// as a failure.
TEST_F(BestApi, EmptyTableAnswersNullsAndEmptyLists) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/api/v3/best", R"({"data":[null,null,null,null],"drivers":[]})"},
        {"/api/v3/best?track=1&category=A&event=5&driver=1", R"({"data":[null,null,null,null],"drivers":[]})"},
        {"/api/v3/bests", R"({"data":[[],[],[],[]],"drivers":[]})"},
        {"/api/v3/bests?count=1", R"({"data":[[],[],[],[]],"drivers":[]})"},
        {"/api/v3/bests?count=-1&category=S%2B", R"({"data":[[],[],[],[]],"drivers":[]})"},
    };
    for (const auto& [target, body] : cases) {
        auto res = get(target);
        EXPECT_EQ(res.status, 200u) << target;
        EXPECT_EQ(res.content_type, "application/json") << target;
        EXPECT_EQ(res.body, body) << target;
        EXPECT_TRUE(res.lines.empty()) << target;
    }
}

// The winners by sector are r4 (4800, ahead of r1 at 5000 and r2 at 5100), r3, r5 and r6 (1700,
// ahead of r7 at 1900). They come from both tracks, since no track filter is given.
TEST_F(BestApiSeeded, BestShowsTheFastestRecordPerSectorIndex) {
    auto res = get("/api/v3/best");
    ASSERT_EQ(res.status, 200u);
    // Written out once in full: the exact form of a record and a driver.
    EXPECT_EQ(res.body,
              R"({"data":[{"track":1,"event":100,"speed":"S","driver":3,"sector":0,"lap":3,"time":4800,"car":1,)"
              R"("record_type":"Track"},{"track":1,"event":200,"speed":"B","driver":2,"sector":1,"lap":2,)"
              R"("time":1500,"car":1,"record_type":"Track"},{"track":2,"event":300,"speed":"Unknown","driver":1,)"
              R"("sector":2,"lap":1,"time":2000,"car":2,"record_type":"Track"},{"track":1,"event":100,)"
              R"("speed":"Unknown","driver":1,"sector":3,"lap":2,"time":1700,"car":2,"record_type":"Track"}],)"
              R"("drivers":[{"id":1,"name":"Driver 1","name_short":null,"picture":null,"start_no":null,)"
              R"("start_no_color_background":null,"start_no_color_text":null,"start_no_color_border":null,)"
              R"("start_no_text_style":null},{"id":2,"name":"Driver 2","name_short":null,"picture":null,)"
              R"("start_no":null,"start_no_color_background":null,"start_no_color_text":null,)"
              R"("start_no_color_border":null,"start_no_text_style":null},{"id":3,"name":"Driver 3",)"
              R"("name_short":null,"picture":null,"start_no":null,"start_no_color_background":null,)"
              R"("start_no_color_text":null,"start_no_color_border":null,"start_no_text_style":null}]})");
    EXPECT_TRUE(res.lines.empty());
}

// Filters apply before the fastest record is picked. With event=200, r4 and r1 drop out, so r2
// takes sector 0 although it is the slowest whole lap of the set. The drivers list then names the
// holders of the slots shown: r2 and r3 belong to driver 2, r7 to driver 1.
TEST_F(BestApiSeeded, BestFilters) {
    struct Case {
        std::string query;
        std::vector<std::string> slots;
        std::vector<int> drivers;
    };
    // An unknown key leaves the result unfiltered. The plus sign of S+ is written %2B because a
    // bare plus in a query string is read as a space.
    const std::vector<Case> cases = {
        {"track=2", {"", "", "r5", ""}, {1}},
        {"event=200", {"r2", "r3", "", "r7"}, {1, 2}},
        {"driver=3", {"r4", "", "", ""}, {3}},
        {"category=B", {"r1", "r3", "", ""}, {1, 2}},
        {"category=S", {"r4", "", "", ""}, {3}},
        {"category=S%2B", {"", "", "", ""}, {}},
        // Unknown is every setting outside 1 to 15, not only -1.
        {"category=Unknown", {"", "", "r5", "r6"}, {1}},
        {"category=Unknown&event=200", {"", "", "", "r7"}, {1}},
        {"track=1&category=B&driver=2&event=200", {"r2", "r3", "", ""}, {2}},
        {"track=1&driver=1", {"r1", "", "", "r6"}, {1}},
        {"unknown_key=1", {"r4", "r3", "r5", "r6"}, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        auto res = get("/api/v3/best?" + c.query);
        EXPECT_EQ(res.status, 200u) << c.query;
        EXPECT_EQ(res.body, best_body(c.slots, c.drivers)) << c.query;
    }
}

// Both records take 5000 and differ in event, so storing event 200 first shows that insertion
// order does not settle the tie: event 100 must win in /best and lead in /bests.
TEST_F(BestApi, EqualTimesShowTheEarlierRecordWhateverTheStorageOrder) {
    // The later event's record is stored first.
    seed({{1, 0, 2, 2, 5, "event", 200, 1, 5000}, {1, 0, 1, 1, 5, "track", 100, 1, 5000}});
    auto res = get("/api/v3/best");
    EXPECT_EQ(res.body, R"({"data":[)" + record_json({1, 0, 1, 1, 5, "track", 100, 1, 5000}) +
                            R"(,null,null,null],"drivers":)" + drivers_json({1}) + "}");
    // Unlike /best, this answer keeps both tied records, so driver 2 now appears in the drivers
    // list as well.
    res = get("/api/v3/bests");
    EXPECT_EQ(res.body, R"({"data":[[)" + record_json({1, 0, 1, 1, 5, "track", 100, 1, 5000}) + "," +
                            record_json({1, 0, 2, 2, 5, "event", 200, 1, 5000}) + R"(],[],[],[]],"drivers":)" +
                            drivers_json({1, 2}) + "}");
}

// Records for the count: driver 2 holds the fastest sector, so it comes first
// in driver order although driver 1 holds the fastest whole lap.
const std::map<std::string, Rec> kCountRecords = {
    {"s1_d1c1S", {1, 0, 1, 1, 12, "track", 100, 1, 4700}},
    {"s1_d2c1B", {1, 0, 2, 1, 5, "track", 200, 1, 4800}},
    {"s1_d1c1B_200", {1, 0, 1, 1, 5, "car", 200, 1, 4900}},
    {"s1_d2c2B", {1, 0, 2, 2, 5, "car", 200, 1, 4900}},
    {"s1_d1c1B_100", {1, 0, 1, 1, 5, "car", 100, 2, 5000}},
    {"s1_d1c2B", {1, 0, 1, 2, 5, "car", 100, 3, 5200}},
    {"s2_d2c1B", {1, 1, 2, 1, 5, "track", 200, 1, 1500}},
    {"s2_d1c1B", {1, 1, 1, 1, 5, "car", 100, 2, 1600}},
};

// Like best_body, but with a list for each sector index, and with names looked up in
// kCountRecords. An empty inner list gives "[]", not null.
std::string bests_body(const std::vector<std::vector<std::string>>& lists, const std::vector<int>& drivers) {
    std::string out = R"({"data":[)";
    for (std::size_t i = 0; i < lists.size(); ++i) {
        out += i ? ",[" : "[";
        for (std::size_t j = 0; j < lists[i].size(); ++j) {
            out += (j ? "," : "") + record_json(kCountRecords.at(lists[i][j]));
        }
        out += "]";
    }
    return out + "]," + R"("drivers":)" + drivers_json(drivers) + "}";
}

// A count limits the records kept for each combination of driver, category and car within a sector
// index. In sector 0, driver 1 with car 1 in category B has two records, 4900 and 5000; the other
// combinations have one.
TEST_F(BestApi, BestsPerDriverCategoryAndCar) {
    std::vector<Rec> all;
    for (const auto& [name, r] : kCountRecords) all.push_back(r);
    seed(all);
    struct Case {
        std::string query;
        std::vector<std::vector<std::string>> lists;
        std::vector<int> drivers;
    };
    // Expected order without a count. The two records at 4900 differ from the list below in their
    // order: here driver 1 comes before driver 2.
    const std::vector<std::string> by_time = {"s1_d1c1S", "s1_d2c1B", "s1_d1c1B_200", "s1_d2c2B", "s1_d1c1B_100",
                                              "s1_d1c2B"};
    // With a count, equal times keep driver order (driver 2 first), then category, then car.
    const std::vector<std::string> by_combination = {"s1_d1c1S", "s1_d2c1B", "s1_d2c2B", "s1_d1c1B_200",
                                                     "s1_d1c1B_100", "s1_d1c2B"};
    // count=1 drops s1_d1c1B_100 (5000) behind s1_d1c1B_200 (4900). With event=100 as well, the
    // faster one is filtered out before counting, so s1_d1c1B_100 is kept. count=2 already holds
    // the largest group, so it answers the same as -1, which sets no limit. count=0 keeps nothing
    // and so lists no drivers either.
    const std::vector<Case> cases = {
        {"", {by_time, {"s2_d2c1B", "s2_d1c1B"}, {}, {}}, {1, 2}},
        {"count=-1", {by_combination, {"s2_d2c1B", "s2_d1c1B"}, {}, {}}, {1, 2}},
        {"count=2", {by_combination, {"s2_d2c1B", "s2_d1c1B"}, {}, {}}, {1, 2}},
        {"count=1",
         {{"s1_d1c1S", "s1_d2c1B", "s1_d2c2B", "s1_d1c1B_200", "s1_d1c2B"}, {"s2_d2c1B", "s2_d1c1B"}, {}, {}},
         {1, 2}},
        {"count=0", {{}, {}, {}, {}}, {}},
        {"count=1&driver=2", {{"s1_d2c1B", "s1_d2c2B"}, {"s2_d2c1B"}, {}, {}}, {2}},
        {"count=1&category=B&event=100", {{"s1_d1c1B_100", "s1_d1c2B"}, {"s2_d1c1B"}, {}, {}}, {1}},
        {"category=S", {{"s1_d1c1S"}, {}, {}, {}}, {1}},
    };
    for (const auto& c : cases) {
        auto res = get("/api/v3/bests?" + c.query);
        EXPECT_EQ(res.status, 200u) << c.query;
        EXPECT_EQ(res.body, bests_body(c.lists, c.drivers)) << c.query;
        EXPECT_TRUE(res.lines.empty()) << c.query;
    }
}

// The error texts are pinned word for word, including the order of the category names. "S+"
// arrives as "S " because the plus is decoded to a space, and a lower-case "b" does not match "B".
// The counts 40000 and -40000 lie outside the signed 16-bit range of -32768 to 32767.
TEST_F(BestApi, QueryStringsThatDoNotFitAreRefused) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/api/v3/best?category=S+",
         "category: unknown variant `S `, expected one of `Unknown`, `S+`, `S`, `A+`, `A`, `B`, `B+`, `C`"},
        {"/api/v3/best?category=b",
         "category: unknown variant `b`, expected one of `Unknown`, `S+`, `S`, `A+`, `A`, `B`, `B+`, `C`"},
        {"/api/v3/best?track=x", "track: invalid digit found in string"},
        {"/api/v3/best?event=", "event: cannot parse integer from empty string"},
        {"/api/v3/best?driver=1&driver=2", "duplicate field `driver`"},
        {"/api/v3/bests?count=40000", "count: number too large to fit in target type"},
        {"/api/v3/bests?count=-40000", "count: number too small to fit in target type"},
        {"/api/v3/bests?track=70000", "track: number too large to fit in target type"},
    };
    // A query that cannot be read is answered in plain text with status 400, unlike the JSON of
    // the other answers.
    for (const auto& [target, detail] : cases) {
        auto res = get(target);
        EXPECT_EQ(res.status, 400u) << target;
        EXPECT_EQ(res.content_type, "text/plain; charset=utf-8") << target;
        EXPECT_EQ(res.body, "Failed to deserialize query string: " + detail) << target;
    }
}

// Records are seeded so that the empty answer can only come from the failed read, not from an
// empty table. The status stays 200 and the body has the same form as for no records.
TEST_F(BestApiSeeded, FailedBestRecordsReadAnswersNoRecordsWithOneWarning) {
    break_database();
    for (const std::string target : {"/api/v3/best", "/api/v3/bests?count=1"}) {
        auto res = get(target);
        EXPECT_EQ(res.status, 200u) << target;
        EXPECT_EQ(res.body, target == "/api/v3/best" ? R"({"data":[null,null,null,null],"drivers":[]})"
                                                     : R"({"data":[[],[],[],[]],"drivers":[]})")
            << target;
        // ASSERT ends the test here if nothing was written, since the next line reads the first
        // element.
        ASSERT_FALSE(res.lines.empty()) << target;
        EXPECT_EQ(res.lines[0], "[WARNING] Error retrieving best records from database: Error {") << target;
        // The warning spans several lines, but warnings_in counts just those starting with
        // "[WARNING] ", so the detail lines do not add to the count.
        EXPECT_EQ(warnings_in(res.lines), 1u) << target;
    }
}

TEST_F(BestApiSeeded, FailedDriversReadKeepsTheRecordsAndWarnsOnce) {
    // Renaming this one table makes the drivers read fail while best_records stays readable.
    sql("ALTER TABLE drivers RENAME TO drivers_gone");
    auto res = get("/api/v3/bests");
    EXPECT_EQ(res.status, 200u);
    // Seven records of three drivers: one read, one warning in its multi-line form.
    EXPECT_EQ(res.body, R"({"data":[[)" + record_json(kRecords.at("r4")) + "," + record_json(kRecords.at("r1")) +
                            "," + record_json(kRecords.at("r2")) + "],[" + record_json(kRecords.at("r3")) + "],[" +
                            record_json(kRecords.at("r5")) + "],[" + record_json(kRecords.at("r6")) + "," +
                            record_json(kRecords.at("r7")) + R"(]],"drivers":[]})");
    // The first and last lines are checked separately, so at least two are needed to show the
    // multi-line form.
    ASSERT_GE(res.lines.size(), 2u);
    EXPECT_EQ(res.lines[0], "[WARNING] Error retrieving driver from database: Error {");
    EXPECT_EQ(res.lines.back(), "}");
    EXPECT_EQ(warnings_in(res.lines), 1u);
}

// Sets the two fields that FilterBests looks at; time serves as a label to tell the kept rows
// apart.
BestRecord row(std::int16_t speed, std::int32_t time) {
    BestRecord r;
    r.speed = speed;
    r.time = time;
    return r;
}

// The category order behind these cases starts with Unknown, then S+, S and so on down to C, with
// B ahead of B+. Rows of the first category present are kept, in their input order.
TEST(FilterBests, KeepsTheRowsOfTheLowestCategoryInOrder) {
    struct Case {
        std::vector<std::int16_t> speeds;
        std::vector<std::int32_t> kept;  // times of the rows kept
    };
    // In the first filled case, speeds 5, 7 and 4 are B, B+ and B, so rows 1 and 3 stay. In the
    // mixed Unknown case, 5 and 12 have real categories and drop out as rows 1 and 5. An empty
    // input gives an empty result.
    const std::vector<Case> cases = {
        {{}, {}},
        {{5, 7, 4}, {1, 3}},               // B before B+
        {{3, 12, 14}, {2, 3}},             // S before C
        {{12, 15}, {2}},                   // S+ before S
        {{5, 0, -1, 16, 12, -1}, {2, 3, 4, 6}},  // every Unknown setting, not only -1
        {{11, 11}, {1, 2}},
    };
    for (const auto& c : cases) {
        std::vector<BestRecord> rows;
        // Times are numbered from 1 by position, so the kept times show both which rows survived
        // and whether their order was preserved.
        for (std::size_t i = 0; i < c.speeds.size(); ++i) rows.push_back(row(c.speeds[i], static_cast<int>(i + 1)));
        std::vector<std::int32_t> kept;
        for (const auto& r : filter_bests(rows)) kept.push_back(r.time);
        EXPECT_EQ(kept, c.kept) << ::testing::PrintToString(c.speeds);
    }
}

}  // namespace
