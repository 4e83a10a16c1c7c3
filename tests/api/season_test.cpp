// Seasons and season standings through the HTTP API.
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "src/api/season/season.h"
#include "tests/api/fixture.h"

namespace {

class SeasonTest : public api_test::ApiTest {
protected:
    // Seasons 1, 2 and 5; season 2 starts last, season 5 has the highest id.
    // Season 1 is raced over three events of every kind:
    //   101 race:       driver 1 four laps (25), driver 2 two (18), driver 3 one (15)
    //   102 practice:   driver 2 three laps (25), driver 1 two (18), driver 4 one (15)
    //   103 qualifying: driver 4 two laps (25), driver 3 one (18)
    // totals 1: 43, 2: 43, 3: 33, 4: 40, so dense ranks 1, 1, 3, 2.
    // Event 104 has no season; 201 belongs to season 2, 501 to season 5.
    void seed() {
        sql("INSERT INTO seasons (id, title, start_date, end_date) VALUES"
            " (1, 'Winter', 1000, 1999), (2, 'Spring', 9000, NULL), (5, 'Autumn', 5000, 5999);"
            "INSERT INTO drivers (id, name) VALUES (1, 'Ann'), (2, 'Bob'), (3, 'Cy'), (4, 'Dee'), (5, 'Eve');"
            "INSERT INTO events (id, alias, type, track_id, driver_ids, season_id) VALUES"
            " (101, 'R', 'race', 1, '{1,2,3}', 1), (102, 'P', 'practice', 1, '{1,2,4}', 1),"
            " (103, 'Q', 'qualifying', 1, '{3,4}', 1), (104, 'X', 'race', 1, '{5}', NULL),"
            " (201, 'S', 'race', 1, '{5}', 2), (501, 'A', 'race', 1, '{1}', 5);"
            "INSERT INTO laps (event_id, lap, driver_id, sector_times, total_time) VALUES"
            " (101, 1, 1, '{}', 9000), (101, 2, 1, '{}', 9000), (101, 3, 1, '{}', 9000), (101, 4, 1, '{}', 9000),"
            " (101, 1, 2, '{}', 9000), (101, 2, 2, '{}', 9000), (101, 1, 3, '{}', 9000),"
            " (102, 1, 2, '{}', 9000), (102, 2, 2, '{}', 9000), (102, 3, 2, '{}', 9000),"
            " (102, 1, 1, '{}', 9000), (102, 2, 1, '{}', 9000), (102, 1, 4, '{}', 9000),"
            " (103, 1, 4, '{}', 9000), (103, 2, 4, '{}', 9000), (103, 1, 3, '{}', 9000),"
            " (104, 1, 5, '{}', 9000), (201, 1, 5, '{}', 9000), (501, 1, 1, '{}', 9000)");
    }

    struct Expect {
        std::string target;
        unsigned status;
        std::string body;
        std::optional<std::string> content_type = "application/json";
        std::size_t warnings = 0;  // "[WARNING] " lines
    };

    void expect(const std::vector<Expect>& rows) {
        for (const auto& r : rows) {
            SCOPED_TRACE(r.target);
            auto res = get(r.target);
            EXPECT_EQ(res.status, r.status);
            EXPECT_EQ(res.body, r.body);
            EXPECT_EQ(res.content_type, r.content_type);
            EXPECT_EQ(res.lines.size(), r.warnings);
            for (const auto& line : res.lines) EXPECT_TRUE(line.starts_with("[WARNING] ")) << line;
        }
    }
};

const std::string kPlainUtf8 = "text/plain; charset=utf-8";
const std::string kRefused = "Failed to deserialize query string: ";

}  // namespace

TEST_F(SeasonTest, SeasonRowsLatestByIdAndRefusals) {
    seed();
    expect({
        // The latest season is the highest id, not the latest start.
        {"/api/v2/season", 200, R"({"id":5,"title":"Autumn","start_date":5000,"end_date":5999})"},
        {"/api/v2/season?id=2", 200, R"({"id":2,"title":"Spring","start_date":9000,"end_date":null})"},
        {"/api/v2/season?id=7", 200, "null"},
        {"/api/v2/season?id=", 400, kRefused + "id: cannot parse integer from empty string", kPlainUtf8},
        {"/api/v2/season?id=abc", 400, kRefused + "id: invalid digit found in string", kPlainUtf8},
        {"/api/v2/season?id=1&id=2", 400, kRefused + "duplicate field `id`", kPlainUtf8},
    });
}

TEST_F(SeasonTest, StandingsTiesDenseRanksAndDriverFilter) {
    seed();
    const std::string d1 = R"({"driver":1,"rank":1,"points":43,"races":[101,102]})";
    const std::string d2 = R"({"driver":2,"rank":1,"points":43,"races":[101,102]})";
    const std::string d3 = R"({"driver":3,"rank":3,"points":33,"races":[101,103]})";
    const std::string d4 = R"({"driver":4,"rank":2,"points":40,"races":[102,103]})";
    const std::string season5 = R"([{"driver":1,"rank":1,"points":25,"races":[501]}])";
    expect({
        // Every kind of event counts; ascending by driver; races ascending, once each.
        {"/api/v2/season/standings?id=1", 200, "[" + d1 + "," + d2 + "," + d3 + "," + d4 + "]"},
        // The filter keeps season-wide ranks; unknown and repeated drivers add nothing.
        {"/api/v2/season/standings?id=1&driver=3&driver=9&driver=3", 200, "[" + d3 + "]"},
        {"/api/v2/season/standings?id=1&driver=4&driver=1", 200, "[" + d1 + "," + d4 + "]"},
        {"/api/v2/season/standings?id=2", 200, R"([{"driver":5,"rank":1,"points":25,"races":[201]}])"},
        // Without id (an empty one counts as none): the season with the highest id.
        {"/api/v2/season/standings", 200, season5},
        {"/api/v2/season/standings?id=", 200, season5},
        {"/api/v2/season/standings?driver=", 200, season5},
        // A season that does not exist, or has no laps of the driver asked for.
        {"/api/v2/season/standings?id=9", 200, "[]"},
        {"/api/v2/season/standings?id=5&driver=2", 200, "[]"},
        // The form reader's refusals.
        {"/api/v2/season/standings?id=1&id=2", 400, kRefused + "id: unsupported value", kPlainUtf8},
        {"/api/v2/season/standings?driver=3&driver=x", 400, kRefused + "driver[1]: invalid digit found in string",
         kPlainUtf8},
        {"/api/v2/season/standings?driver=x", 400, kRefused + "driver[0]: invalid digit found in string", kPlainUtf8},
        {"/api/v2/season/standings?id=40000", 400, kRefused + "id: number too large to fit in target type",
         kPlainUtf8},
    });
}

TEST_F(SeasonTest, NoSeasonsAtAll) {
    expect({{"/api/v2/season", 200, "null"}, {"/api/v2/season/standings", 200, "[]"}});
}

TEST_F(SeasonTest, FailedReadsAnswerEmptyAndWarnOnce) {
    seed();
    // Only the laps are gone: the season is found, its standings cannot be read.
    sql("ALTER TABLE laps RENAME TO laps_gone");
    expect({
        {"/api/v2/season/standings", 200, "[]", "application/json", 1},
        {"/api/v2/season/standings?id=1", 200, "[]", "application/json", 1},
        {"/api/v2/season", 200, R"({"id":5,"title":"Autumn","start_date":5000,"end_date":5999})"},
    });
    EXPECT_TRUE(get("/api/v2/season/standings?id=1").lines.at(0).starts_with(
        "[WARNING] Error reading the laps of seasons 1 from database: "));

    break_database();
    expect({
        {"/api/v2/season", 200, "null", "application/json", 1},
        {"/api/v2/season?id=1", 200, "null", "application/json", 1},
        {"/api/v2/season/standings", 200, "[]", "application/json", 1},
        {"/api/v2/season/standings?id=1", 200, "[]", "application/json", 1},
    });
}

// Totals past the 16-bit points and places past the 8-bit rank show the
// field's limit, never a wrapped value.
TEST_F(SeasonTest, TotalsAndRanksBeyondTheirFieldsAreClamped) {
    // Driver d (1..130) wins d events alone: 130 distinct totals 25 * d, so
    // driver d ranks 132 - d behind driver 131, who wins 1400 events (35000).
    sql("INSERT INTO seasons (id, title, start_date) VALUES (3, 'Long', 0);"
        "INSERT INTO drivers (id, name) SELECT g, 'D' || g FROM generate_series(1, 131) g;"
        "INSERT INTO events (id, alias, type, track_id, driver_ids, season_id)"
        " SELECT d * 10000 + k, '', 'race', 1, ARRAY[d]::smallint[], 3"
        " FROM generate_series(1, 130) d, generate_series(1, 130) k WHERE k <= d;"
        "INSERT INTO events (id, alias, type, track_id, driver_ids, season_id)"
        " SELECT 1310000 + k, '', 'race', 1, '{131}', 3 FROM generate_series(1, 1400) k;"
        "INSERT INTO laps (event_id, lap, driver_id, sector_times, total_time)"
        " SELECT id, 1, driver_ids[1], '{}', 9000 FROM events WHERE season_id = 3");

    auto races = [](std::int64_t first, std::int64_t count) {
        std::vector<std::int64_t> ids(static_cast<std::size_t>(count));
        std::iota(ids.begin(), ids.end(), first);
        return fmt::format("[{}]", fmt::join(ids, ","));
    };
    const std::string expected =
        "[" + fmt::format(R"({{"driver":1,"rank":127,"points":25,"races":{}}},)", races(10001, 1)) +
        fmt::format(R"({{"driver":4,"rank":127,"points":100,"races":{}}},)", races(40001, 4)) +
        fmt::format(R"({{"driver":5,"rank":127,"points":125,"races":{}}},)", races(50001, 5)) +
        fmt::format(R"({{"driver":6,"rank":126,"points":150,"races":{}}},)", races(60001, 6)) +
        fmt::format(R"({{"driver":130,"rank":2,"points":3250,"races":{}}},)", races(1300001, 130)) +
        fmt::format(R"({{"driver":131,"rank":1,"points":32767,"races":{}}})", races(1310001, 1400)) + "]";
    auto res = get("/api/v2/season/standings?id=3&driver=1&driver=4&driver=5&driver=6&driver=130&driver=131");
    EXPECT_EQ(res.status, 200u);
    EXPECT_EQ(res.body, expected);
}

// Laps of several events need not come grouped by event: each event is still
// ranked on its own laps, and its races listed once, ascending.
TEST(SeasonStandings, LapsInAnyOrderRankEachEventOnItsOwn) {
    using tolvane_backend::api::season::SeasonLap;
    using tolvane_backend::api::season::standings_from_laps;
    const std::vector<SeasonLap> grouped = {{10, 1, 500}, {10, 1, 500}, {10, 2, 400}, {20, 2, 500}, {20, 2, 500},
                                            {20, 1, 300}, {30, 3, 100}};
    const std::vector<SeasonLap> interleaved = {{20, 2, 500}, {10, 1, 500}, {30, 3, 100}, {20, 1, 300},
                                                {10, 2, 400}, {20, 2, 500}, {10, 1, 500}};
    for (const auto& laps : {grouped, interleaved}) {
        const auto standings = standings_from_laps(laps);
        ASSERT_EQ(standings.size(), 3u);
        // Event 10: driver 1 first (more laps); event 20: driver 2 first; event 30: driver 3 alone.
        EXPECT_EQ(standings.at(1).points, 43);
        EXPECT_EQ(standings.at(2).points, 43);
        EXPECT_EQ(standings.at(3).points, 25);
        EXPECT_EQ(standings.at(1).rank, 1);
        EXPECT_EQ(standings.at(2).rank, 1);
        EXPECT_EQ(standings.at(3).rank, 2);
        EXPECT_EQ(standings.at(1).races, (std::vector<std::int64_t>{10, 20}));
        EXPECT_EQ(standings.at(3).races, (std::vector<std::int64_t>{30}));
    }
}
