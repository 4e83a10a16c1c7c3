// The driver list, driver statistics, and the lap counts and averages behind them.
#include <climits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/api/driver/lap_stats.h"
#include "tests/api/fixture.h"

namespace {

using tolvane_backend::api::driver::average_of;
using Json = nlohmann::ordered_json;

// Runs the driver list and the driver statistics against seeded tables and compares most answers
// as exact text, so the order of JSON members and entries counts. seed_race() stores a small
// racing history whose figures were worked out by hand, and counts(), slot() and avg() build the
// JSON pieces expected from it. The other tests use smaller data for a single rule, rename tables
// away to see which parts of an answer remain, or call average_of() directly. A change to the
// seeded rows means working out the expected figures again.
constexpr const char* kAnn =
    R"({"id":1,"name":"Ann","name_short":"AN","picture":null,"start_no":7,"start_no_color_background":null,)"
    R"("start_no_color_text":null,"start_no_color_border":null,"start_no_text_style":null})";
constexpr const char* kBob =
    R"({"id":2,"name":"Bob","name_short":null,"picture":null,"start_no":null,"start_no_color_background":null,)"
    R"("start_no_color_text":null,"start_no_color_border":null,"start_no_text_style":null})";
constexpr const char* kCy =
    R"({"id":3,"name":"Cy","name_short":null,"picture":null,"start_no":null,"start_no_color_background":null,)"
    R"("start_no_color_text":null,"start_no_color_border":null,"start_no_text_style":null})";
constexpr const char* kAlpha =
    R"({"id":10,"name":"Alpha","brand":"Acme","scale":0,"image":null,"brand_logo":null,"name_short":null,"number":4})";
constexpr const char* kBeta =
    R"({"id":20,"name":"Beta","brand":null,"scale":0,"image":null,"brand_logo":null,"name_short":null,"number":null})";

class DriverTest : public api_test::ApiTest {
protected:
    // The rows go in as 3, 1, 2, so a list in id order cannot be mere insertion order.
    void seed_drivers() {
        sql("INSERT INTO drivers (id, name, name_short, start_no) VALUES (3, 'Cy', NULL, NULL),"
            " (1, 'Ann', 'AN', 7), (2, 'Bob', NULL, NULL)");
    }

    // Ann (1) on tracks 1 to 3; Bob (2) beside her; Cy (3) without any data.
    //   event  track  type          listed  season  Ann's car / speed   Ann's laps
    //   1001   1      race          1,2     5       10 / 5  (B)         4: 30 10 20 40
    //   1002   1      practice      1       -       10 / 0  (Unknown)   2: 7 8
    //   1003   2      qualifying    1,2     1       20 / 9  (A)         1: 50
    //   1004   2      Race          1       1       20 / 9  (A)         1: 60   ("Race" is practice)
    //   1005   1      race          2       5       10 / 5  (B)         1: 70   (not listed: totals only)
    //   1006   3      race          1       3       -                   none    (only Bob drove)
    // Bob drove car 20 at speed 12 (S) in 1001: that says nothing about Ann's laps.
    // Season 5: 1001 Ann 25, Bob 18; 1005 Bob 25, Ann 18 -> both 43, rank 1.
    // Season 1: 1003 Bob 25, Ann 18; 1004 Ann 25 -> Ann 43 rank 1, Bob 25.
    // Season 3: Ann listed but without laps -> no entry.
    void seed_race() {
        seed_drivers();
        // Track 1 is not inserted because the fixture already brings it. The sector arrays differ
        // in length: Ann's four laps in 1001 hold three, three, two and no times, so each sector
        // average rests on a different number of laps than the whole-lap average.
        sql("INSERT INTO tracks (id, name, sectors) VALUES (2, 'Away', 3), (3, 'Hill', 3);"
            "INSERT INTO cars (id, name, brand, scale, number) VALUES (20, 'Beta', NULL, 0, NULL),"
            " (10, 'Alpha', 'Acme', 0, 4), (30, 'Gamma', NULL, 0, NULL);"
            "INSERT INTO seasons (id, title, start_date) VALUES (1, 'One', 0), (3, 'Three', 0), (5, 'Five', 0);"
            "INSERT INTO events (id, alias, type, track_id, driver_ids, season_id) VALUES"
            " (1006, 'F', 'race', 3, '{1,2}', 3), (1001, 'A', 'race', 1, '{1,2}', 5),"
            " (1002, 'B', 'practice', 1, '{1}', NULL), (1003, 'C', 'qualifying', 2, '{1,2}', 1),"
            " (1004, 'D', 'Race', 2, '{1}', 1), (1005, 'E', 'race', 1, '{2}', 5);"
            "INSERT INTO driver_car (car, driver, event, speed) VALUES"
            " (10, 1, 1001, 5), (10, 1, 1002, 0), (20, 1, 1003, 9), (20, 1, 1004, 9), (10, 1, 1005, 5),"
            " (20, 2, 1001, 12), (30, 2, 1003, 3), (30, 2, 1005, 3), (30, 2, 1006, 3);"
            "INSERT INTO laps (event_id, lap, driver_id, sector_times, total_time) VALUES"
            " (1001, 1, 1, '{10,10,10}', 30), (1001, 2, 1, '{3,3,4}', 10), (1001, 3, 1, '{5,15}', 20),"
            " (1001, 4, 1, '{}', 40), (1002, 1, 1, '{7}', 7), (1002, 2, 1, '{8}', 8),"
            " (1003, 1, 1, '{20,20,10}', 50), (1004, 1, 1, '{30,20,10}', 60), (1005, 1, 1, '{}', 70),"
            " (1001, 1, 2, '{}', 11), (1001, 2, 2, '{}', 12),"
            " (1003, 1, 2, '{}', 11), (1003, 2, 2, '{}', 11), (1003, 3, 2, '{}', 11),"
            " (1005, 1, 2, '{}', 11), (1005, 2, 2, '{}', 11), (1006, 1, 2, '{}', 11)");
    }

    // The member `key` of a 200 answer, compact.
    std::string member(std::string_view target, const char* key) {
        auto res = get(target);
        EXPECT_EQ(res.status, 200u) << res.body;
        EXPECT_TRUE(res.lines.empty());
        // Json is the ordered variant, so dump() keeps the members in the order the server sent
        // them; the default json type would sort them by name and no longer match the text from
        // counts() and avg(). A key that is absent yields "null" here and fails the caller's
        // comparison.
        return Json::parse(res.body)[key].dump();
    }
};

// `head` is a run of JSON members without braces, such as "type":"car","car":10. The total is
// passed in separately because it can exceed the sum of the three types: car 10 has 7 laps, but
// only 2 + 4 + 0 of them are counted by type.
std::string counts(const std::string& head, int total, int practice, int race, int qualifying) {
    return "{" + head + R"(,"total":)" + std::to_string(total) + R"(,"practice":)" + std::to_string(practice) +
           R"(,"race":)" + std::to_string(race) + R"(,"qualifying":)" + std::to_string(qualifying) + "}";
}

// One slot: {"average":a,"median":m,"best":b}, or null when a < 0.
std::string slot(int average, int median = 0, int best = 0) {
    if (average < 0) return "null";
    return R"({"average":)" + std::to_string(average) + R"(,"median":)" + std::to_string(median) +
           R"(,"best":)" + std::to_string(best) + "}";
}

// s0 is the whole lap, s1 to s3 are sectors 1 to 3.
std::string avg(const std::string& head, const std::string& s0, const std::string& s1, const std::string& s2,
                const std::string& s3) {
    return "{" + head + R"(,"data":[)" + s0 + "," + s1 + "," + s2 + "," + s3 + "]}";
}

// A slot without any time behind it. Event 1002 shows it beside filled slots: its laps hold one
// sector time each, so sectors 2 and 3 are null.
const std::string kNull = "null";

}  // namespace

TEST_F(DriverTest, DriverListAscendingById) {
    EXPECT_EQ(get("/api/v2/drivers").body, "[]");
    seed_drivers();
    auto res = get("/api/v2/drivers?ignored=1");
    EXPECT_EQ(res.status, 200u);
    EXPECT_EQ(res.content_type, "application/json");
    EXPECT_EQ(res.body, std::string("[") + kAnn + "," + kBob + "," + kCy + "]");
}

TEST_F(DriverTest, StatisticsOfASeededRace) {
    seed_race();
    // More laps beat a shorter time: in 1001 Ann's 4 laps (100 in all) win over Bob's 2 (23).
    // Points come from laps driven, not from the driver list, so 1005 gives Ann 18 and appears
    // among her races. The event type does not matter either, as the qualifying 1003 and the
    // practice 1004 both score. Event 1002 has no season and stays out.
    const std::string seasons = R"([{"season":1,"driver":1,"rank":1,"points":43,"races":[1003,1004]},)"
                                R"({"season":5,"driver":1,"rank":1,"points":43,"races":[1001,1005]}])";
    // Overall 9 is 4 + 2 + 1 + 1 + 1 laps from 1001 to 1005. By type only 3 + 4 + 1 = 8 appear,
    // because Ann is not listed in 1005. That lap also raises the totals of car 10 and category B,
    // but not of track 1, which stays at 4 + 2 = 6. Track 3 has an entry of zeros because Ann is
    // listed in 1006 there.
    const std::string lap_counts =
        "[" + counts(R"("type":"overall")", 9, 3, 4, 1) + "," +
        // Track 1: only Ann's own categories (Unknown, B), never Bob's S.
        counts(R"("type":"track_category","track":1,"category":"Unknown")", 2, 2, 0, 0) + "," +
        counts(R"("type":"track_category","track":1,"category":"B")", 4, 0, 4, 0) + "," +
        counts(R"("type":"track","track":1)", 6, 2, 4, 0) + "," +
        counts(R"("type":"track_category","track":2,"category":"A")", 2, 1, 0, 1) + "," +
        counts(R"("type":"track","track":2)", 2, 1, 0, 1) + "," +
        counts(R"("type":"track","track":3)", 0, 0, 0, 0) + "," +
        counts(R"("type":"car","car":10)", 7, 2, 4, 0) + "," + counts(R"("type":"car","car":20)", 2, 1, 0, 1) + "," +
        // Speed 0 is Unknown like -1, so its laps count here.
        counts(R"("type":"category","category":"Unknown")", 2, 2, 0, 0) + "," +
        counts(R"("type":"category","category":"A")", 2, 1, 0, 1) + "," +
        counts(R"("type":"category","category":"B")", 5, 0, 4, 0) + "]";
    // Laps 50 and 60 from events 1003 and 1004: average 55, median the upper one, best 50.
    // Category A below has the same figures, since car 20 is the only car Ann drove at that
    // setting.
    const std::string car20 = avg(R"("type":"car","car":20)", slot(55, 60, 50), slot(25, 30, 20), slot(20, 20, 20),
                                  slot(10, 10, 10));
    // Car 10 has the laps 30, 10, 20, 40, 7, 8 and 70: 185 / 7 truncates to 26, the middle one is
    // 20, the best 7. Its sector 1 has just five times, 10, 3, 5, 7 and 8: 33 / 5 gives 6. The lap
    // of 1005 counts for car, overall and category, yet 1005 gets no event entry, while 1006,
    // where Ann is listed without laps, gets one of nulls.
    const std::string averages =
        "[" +
        avg(R"("type":"car","car":10)", slot(26, 20, 7), slot(6, 7, 3), slot(9, 10, 3), slot(7, 10, 4)) + "," +
        car20 + "," +
        avg(R"("type":"overall")", slot(32, 30, 7), slot(11, 8, 3), slot(13, 15, 3), slot(8, 10, 4)) + "," +
        avg(R"("type":"category","category":"Unknown")", slot(7, 8, 7), slot(7, 8, 7), kNull, kNull) + "," +
        avg(R"("type":"category","category":"A")", slot(55, 60, 50), slot(25, 30, 20), slot(20, 20, 20),
            slot(10, 10, 10)) +
        "," +
        avg(R"("type":"category","category":"B")", slot(34, 30, 10), slot(6, 5, 3), slot(9, 10, 3), slot(7, 10, 4)) +
        "," +
        avg(R"("type":"event","event":1001)", slot(25, 30, 10), slot(6, 5, 3), slot(9, 10, 3), slot(7, 10, 4)) +
        "," + avg(R"("type":"event","event":1002)", slot(7, 8, 7), slot(7, 8, 7), kNull, kNull) + "," +
        avg(R"("type":"event","event":1003)", slot(50, 50, 50), slot(20, 20, 20), slot(20, 20, 20),
            slot(10, 10, 10)) +
        "," +
        avg(R"("type":"event","event":1004)", slot(60, 60, 60), slot(30, 30, 30), slot(20, 20, 20),
            slot(10, 10, 10)) +
        "," + avg(R"("type":"event","event":1006)", kNull, kNull, kNull, kNull) + "]";
    // Gamma (car 30) must not appear among the cars, as only Bob drove it.
    const std::string expected = std::string(R"({"info":)") + kAnn + R"(,"seasons":)" + seasons +
                                 R"(,"cars":[)" + kAlpha + "," + kBeta + R"(],"lap_counts":)" + lap_counts +
                                 R"(,"averages":)" + averages + "}";

    auto res = get("/api/v2/driver?id=1");
    EXPECT_EQ(res.status, 200u);
    EXPECT_EQ(res.content_type, "application/json");
    EXPECT_EQ(res.body, expected);
    EXPECT_TRUE(res.lines.empty());
}

// A driver who exists answers 200 even with nothing to show. The overall entries stay, with zeros
// for the counts and nulls for the averages; every other entry needs an event, a car or a category
// of the driver.
TEST_F(DriverTest, DriverWithoutAnyData) {
    seed_race();
    auto res = get("/api/v2/driver?id=3");
    EXPECT_EQ(res.status, 200u);
    EXPECT_EQ(res.body, std::string(R"({"info":)") + kCy +
                            R"(,"seasons":[],"cars":[],"lap_counts":[)" + counts(R"("type":"overall")", 0, 0, 0, 0) +
                            R"(],"averages":[)" + avg(R"("type":"overall")", kNull, kNull, kNull, kNull) + "]}");
}

TEST_F(DriverTest, MissingDriverAndRefusedQueries) {
    seed_drivers();
    struct Row {
        const char* target;
        unsigned status;
        const char* body;
        std::optional<std::string> content_type;
    };
    const std::optional<std::string> plain = "text/plain; charset=utf-8";
    // Parameter names are case-sensitive and unknown ones are ignored, so ID=1 reads as a missing
    // id. A repeated id is refused even when both values agree. -1 is a valid number that matches
    // no driver, hence 404 and not 400.
    const Row rows[] = {
        {"/api/v2/driver?id=99", 404, "Driver not found", plain},
        {"/api/v2/driver?id=-1", 404, "Driver not found", plain},
        {"/api/v2/driver", 400, "Failed to deserialize query string: missing field `id`", plain},
        {"/api/v2/driver?ID=1", 400, "Failed to deserialize query string: missing field `id`", plain},
        {"/api/v2/driver?id=", 400, "Failed to deserialize query string: id: cannot parse integer from empty string",
         plain},
        {"/api/v2/driver?id=40000", 400,
         "Failed to deserialize query string: id: number too large to fit in target type", plain},
        {"/api/v2/driver?id=1&id=1", 400, "Failed to deserialize query string: duplicate field `id`", plain},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.target);
        auto res = get(r.target);
        EXPECT_EQ(res.status, r.status);
        EXPECT_EQ(res.body, r.body);
        EXPECT_EQ(res.content_type, r.content_type);
        EXPECT_TRUE(res.lines.empty());
    }
}

// A driver's laps count under the categories of the driver's own cars only,
// also per track: another driver's faster car in the same event adds no entry.
TEST_F(DriverTest, TrackCategoriesComeFromTheDriversOwnCars) {
    seed_drivers();
    // Speed 5 is category B and speed 9 is A, so looking up categories by event alone would add an
    // A entry for track 2. Bob's lap must not raise the counts either.
    sql("INSERT INTO tracks (id, name, sectors) VALUES (2, 'Away', 3);"
        "INSERT INTO cars (id, name, scale) VALUES (10, 'Alpha', 0), (20, 'Beta', 0);"
        "INSERT INTO events (id, alias, type, track_id, driver_ids) VALUES (7, 'R', 'race', 2, '{1,2}');"
        "INSERT INTO driver_car (car, driver, event, speed) VALUES (10, 1, 7, 5), (20, 2, 7, 9);"
        "INSERT INTO laps (event_id, lap, driver_id, sector_times, total_time) VALUES"
        " (7, 1, 1, '{}', 900), (7, 2, 1, '{}', 800), (7, 1, 2, '{}', 700)");
    EXPECT_EQ(member("/api/v2/driver?id=1", "lap_counts"),
              "[" + counts(R"("type":"overall")", 2, 0, 2, 0) + "," +
                  counts(R"("type":"track_category","track":2,"category":"B")", 2, 0, 2, 0) + "," +
                  counts(R"("type":"track","track":2)", 2, 0, 2, 0) + "," + counts(R"("type":"car","car":10)", 2, 0, 2, 0) +
                  "," + counts(R"("type":"category","category":"B")", 2, 0, 2, 0) + "]");
}

// Every setting outside 1 to 15 is Unknown, for the category list and for
// the laps counted under it alike.
TEST_F(DriverTest, UnknownCategoryTakesEverySettingOutsideTheScale) {
    seed_drivers();
    // Each of the settings 0, 16 and -1 gets an event of its own type, so a setting that is not
    // taken as Unknown shows up as a missing race, practice or qualifying count.
    sql("INSERT INTO cars (id, name, scale) VALUES (10, 'Alpha', 0), (11, 'Alpha 2', 0), (12, 'Alpha 3', 0);"
        "INSERT INTO events (id, alias, type, track_id, driver_ids) VALUES"
        " (7, 'R', 'race', 1, '{1}'), (8, 'P', 'practice', 1, '{1}'), (9, 'Q', 'qualifying', 1, '{1}');"
        "INSERT INTO driver_car (car, driver, event, speed) VALUES (10, 1, 7, 0), (11, 1, 8, 16), (12, 1, 9, -1);"
        "INSERT INTO laps (event_id, lap, driver_id, sector_times, total_time) VALUES"
        " (7, 1, 1, '{}', 900), (8, 1, 1, '{}', 800), (8, 2, 1, '{}', 600), (9, 1, 1, '{}', 700)");
    const auto lap_counts = Json::parse(member("/api/v2/driver?id=1", "lap_counts"));
    // Categories close the list and Unknown is the only one here, so it is the last entry: 1 + 2 +
    // 1 laps.
    EXPECT_EQ(lap_counts.back().dump(), counts(R"("type":"category","category":"Unknown")", 4, 2, 1, 1));
    const auto averages = Json::parse(member("/api/v2/driver?id=1", "averages"));
    // Index 4 follows the three cars and the overall entry. The laps 900, 800, 600 and 700 sum to
    // 3000, so the average is 750; the upper of the two middle times is 800.
    EXPECT_EQ(averages[4].dump(),
              avg(R"("type":"category","category":"Unknown")", slot(750, 800, 600), kNull, kNull, kNull));
}

TEST_F(DriverTest, FailedReadsGiveEmptyPartsAndWarn) {
    seed_race();
    // Laps gone: no season standings and no laps; every other part stays.
    sql("ALTER TABLE laps RENAME TO laps_gone");
    auto res = get("/api/v2/driver?id=1");
    EXPECT_EQ(res.status, 200u);
    auto body = Json::parse(res.body);
    EXPECT_EQ(body["seasons"].dump(), "[]");
    // Ann's cars are read from driver_car, so they survive the loss of the laps.
    EXPECT_EQ(body["cars"].size(), 2u);
    EXPECT_EQ(body["lap_counts"][0].dump(), counts(R"("type":"overall")", 0, 0, 0, 0));
    // The laps are read twice, once for the standings and once for the driver's own laps, and each
    // failure is reported. Season 3 is named in the first warning because Ann is listed in its
    // event, though it never yields an entry for her.
    ASSERT_EQ(res.lines.size(), 2u);
    EXPECT_TRUE(res.lines[0].starts_with("[WARNING] Error reading the laps of seasons 1, 3, 5 from database: "))
        << res.lines[0];
    EXPECT_TRUE(res.lines[1].starts_with("[WARNING] Error reading the laps of driver 1 from database: "))
        << res.lines[1];
    // The laps must be back before the next table goes, or the two failures would mix and the
    // counts of warnings below would be wrong.
    sql("ALTER TABLE laps_gone RENAME TO laps");

    // driver_car gone: no cars and no categories.
    sql("ALTER TABLE driver_car RENAME TO driver_car_gone");
    res = get("/api/v2/driver?id=1");
    EXPECT_EQ(res.status, 200u);
    body = Json::parse(res.body);
    EXPECT_EQ(body["cars"].dump(), "[]");
    // The laps are readable again, but car, category and track category entries all depend on
    // driver_car, so 4 of the usual 12 entries remain.
    EXPECT_EQ(body["lap_counts"].size(), 4u);  // overall and the three tracks
    ASSERT_EQ(res.lines.size(), 2u);
    EXPECT_TRUE(res.lines[0].starts_with("[WARNING] Error reading the cars of driver 1 from database: "))
        << res.lines[0];
    EXPECT_TRUE(res.lines[1].starts_with("[WARNING] Error reading the car settings of driver 1 from database: "))
        << res.lines[1];

    // This comes last because nothing in the test restores the database afterwards.
    break_database();
    // When the driver itself cannot be read, the answer is the same 404 as for an unknown id, and
    // only the single warning tells them apart. Both tuples need the same type for the braced list
    // to compile, hence the u on both numbers.
    for (const auto& [target, status, text] : {std::tuple{"/api/v2/driver?id=1", 404u, "Driver not found"},
                                               std::tuple{"/api/v2/drivers", 200u, "[]"}}) {
        SCOPED_TRACE(target);
        res = get(target);
        EXPECT_EQ(res.status, status);
        EXPECT_EQ(res.body, text);
        ASSERT_EQ(res.lines.size(), 1u);
        EXPECT_TRUE(res.lines[0].starts_with("[WARNING] ")) << res.lines[0];
    }
}

TEST(AverageRule, AverageMedianBest) {
    struct Row {
        std::vector<std::int32_t> times;
        std::int32_t average, median, best;
    };
    // In the fourth row the sum exceeds 32 bits, and the mean, two thirds below INT32_MAX,
    // truncates to INT32_MAX - 1. In the last row -15 / 2 gives -7, where rounding down would give
    // -8; the best is still the smallest value, -8.
    const Row rows[] = {
        {{30, 10, 20, 40}, 25, 30, 10},  // median: the upper of the two middle times
        {{7, 8}, 7, 8, 7},               // average truncated
        {{42}, 42, 42, 42},
        {{INT32_MAX, INT32_MAX, INT32_MAX - 2}, INT32_MAX - 1, INT32_MAX, INT32_MAX - 2},  // no wrap in the sum
        {{-7, -8}, -7, -7, -8},                                                          // toward zero
    };
    for (const auto& r : rows) {
        const auto got = average_of(r.times);
        // ASSERT stops the test here, since reading through an empty optional below would be
        // undefined behaviour.
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->average, r.average);
        EXPECT_EQ(got->median, r.median);
        EXPECT_EQ(got->best, r.best);
    }
    // No times give no value at all instead of zeros, which matches the null slots in the JSON
    // answers.
    EXPECT_FALSE(average_of({}).has_value());
}
