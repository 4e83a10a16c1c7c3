// The lap endpoints: one lap, and the lap list with its filters and pages;
// and the laps of one event as the event views read them.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "src/api/laps/laps.h"
#include "tests/api/fixture.h"

namespace {

using api_test::paginated;

namespace laps = tolvane_db::entity::laps;

// Stored out of order, so that the list's order is its own.
constexpr const char* kLaps = R"(
    INSERT INTO drivers (id, name) VALUES (1, 'Ann'), (2, 'Bob');
    INSERT INTO events VALUES (10, 'Cup', 'race', 1, '{1,2}', NULL), (20, 'Open', 'practice', 1, '{1}', NULL);
    INSERT INTO laps VALUES
        (20, 1, 1, '{}', 4000),
        (10, 2, 2, '{1000}', 1000),
        (10, 1, 2, '{1100,2100,3100}', 6300),
        (10, 2, 1, '{900,2000,3000}', 5900),
        (10, 1, 1, '{1000,2000,3000}', 6000);
)";

// The numbers in these names are event, lap and driver, the order the list sorts by: kL10_1_2 is
// event 10, lap 1, driver 2. kL20_1_1 has a total of 4000 and no sectors, so an endpoint that
// summed the sectors would fail.
const std::string kL10_1_1 = R"({"event_id":10,"lap":1,"driver_id":1,"sector_times":[1000,2000,3000],"total_time":6000})";
const std::string kL10_1_2 = R"({"event_id":10,"lap":1,"driver_id":2,"sector_times":[1100,2100,3100],"total_time":6300})";
const std::string kL10_2_1 = R"({"event_id":10,"lap":2,"driver_id":1,"sector_times":[900,2000,3000],"total_time":5900})";
const std::string kL10_2_2 = R"({"event_id":10,"lap":2,"driver_id":2,"sector_times":[1000],"total_time":1000})";
const std::string kL20_1_1 = R"({"event_id":20,"lap":1,"driver_id":1,"sector_times":[],"total_time":4000})";

std::string query_refusal(const std::string& detail) { return "Failed to deserialize query string: " + detail; }

const std::string kJson = "application/json";
const std::string kQueryText = "text/plain; charset=utf-8";

class LapsTest : public api_test::ApiTest {
protected:
    void SetUp() override {
        // The base must run first: it creates the database and the tables these rows go into.
        ApiTest::SetUp();
        sql(kLaps);
    }
};

TEST_F(LapsTest, OneLap) {
    // A lap is found by event, driver and lap number together, with the parameters in any order;
    // no match is still status 200, with the body null. 40000 and -40000 lie outside the 16-bit
    // range of -32768 to 32767 and are refused as query errors. With no parameters, the refusal
    // names just event.
    expect_answers({
        {"/api/v2/lap?event=10&driver=2&lap=2", 200, kJson, kL10_2_2},
        {"/api/v2/lap?lap=1&driver=1&event=20", 200, kJson, kL20_1_1},
        {"/api/v2/lap?event=10&driver=3&lap=1", 200, kJson, "null"},
        {"/api/v2/lap?event=10&driver=2&lap=3", 200, kJson, "null"},
        {"/api/v2/lap?event=10&driver=2", 400, kQueryText, query_refusal("missing field `lap`")},
        {"/api/v2/lap", 400, kQueryText, query_refusal("missing field `event`")},
        {"/api/v2/lap?event=10&driver=2&lap=40000", 400, kQueryText,
         query_refusal("lap: number too large to fit in target type")},
        {"/api/v2/lap?event=10&driver=-40000&lap=1", 400, kQueryText,
         query_refusal("driver: number too small to fit in target type")},
    });
}

TEST_F(LapsTest, ListOrderFiltersAndPages) {
    const std::vector<std::string> all = {kL10_1_1, kL10_1_2, kL10_2_1, kL10_2_2, kL20_1_1};
    // Pages count from 0 and last is the index of the final page, (rows - 1) / limit rounded down,
    // or 0 without rows: 5 laps at limit 2 give 4 / 2 = 2, and at limit 5 give 0. A page past the
    // end is empty and echoes its number, even 2^64 - 1, whose row offset would overflow 64 bits.
    // A limit of 0 is raised to 1, and a last sent in the query does not affect the answer.
    expect_answers({
        {"/api/v2/laps", 200, kJson, paginated(all, "0", "100", "0")},
        {"/api/v2/laps?event=10", 200, kJson, paginated({kL10_1_1, kL10_1_2, kL10_2_1, kL10_2_2}, "0", "100", "0")},
        {"/api/v2/laps?driver=1", 200, kJson, paginated({kL10_1_1, kL10_2_1, kL20_1_1}, "0", "100", "0")},
        {"/api/v2/laps?driver=2&event=10", 200, kJson, paginated({kL10_1_2, kL10_2_2}, "0", "100", "0")},
        {"/api/v2/laps?event=99", 200, kJson, paginated({}, "0", "100", "0")},
        {"/api/v2/laps?event=20&driver=2", 200, kJson, paginated({}, "0", "100", "0")},
        {"/api/v2/laps?limit=2", 200, kJson, paginated({kL10_1_1, kL10_1_2}, "0", "2", "2")},
        {"/api/v2/laps?limit=2&page=2", 200, kJson, paginated({kL20_1_1}, "2", "2", "2")},
        {"/api/v2/laps?limit=2&page=3", 200, kJson, paginated({}, "3", "2", "2")},
        {"/api/v2/laps?limit=4", 200, kJson, paginated({kL10_1_1, kL10_1_2, kL10_2_1, kL10_2_2}, "0", "4", "1")},
        {"/api/v2/laps?limit=5", 200, kJson, paginated(all, "0", "5", "0")},
        {"/api/v2/laps?limit=0&page=4&last=1", 200, kJson, paginated({kL20_1_1}, "4", "1", "4")},
        {"/api/v2/laps?page=18446744073709551615", 200, kJson, paginated({}, "18446744073709551615", "100", "0")},
        {"/api/v2/laps?event=abc", 400, kQueryText, query_refusal("event: invalid digit found in string")},
        {"/api/v2/laps?page=x", 400, kQueryText, query_refusal("invalid digit found in string")},
        {"/api/v2/laps?limit=%2B5&limit=5", 400, kQueryText, query_refusal("duplicate field `limit`")},
        {"/api/v2/laps?driver=1&driver=2", 400, kQueryText, query_refusal("duplicate field `driver`")},
    });
}

TEST_F(LapsTest, PageSizeDefaultsTo100AndStopsAt1000) {
    // Lap, sector and total are all g, so a row shows its position. 1001 rows are one more than
    // the largest page, which leaves a single row for the page after it.
    sql("INSERT INTO events VALUES (30, 'Long', 'race', 1, '{1}', NULL);"
        "INSERT INTO laps SELECT 30, g, 1, ARRAY[g], g FROM generate_series(1, 1001) AS g");
    const auto laps_of = [](int first, int last) {
        std::vector<std::string> rows;
        for (int lap = first; lap <= last; ++lap) {
            rows.push_back(fmt::format(
                R"({{"event_id":30,"lap":{0},"driver_id":1,"sector_times":[{0}],"total_time":{0}}})", lap));
        }
        return rows;
    };
    // At the default of 100, last is 1000 / 100 = 10 and page 10 holds lap 1001 alone. A limit of
    // 5000 is cut to 1000, and the answer reports the limit used, not the one asked for.
    expect_answers({
        {"/api/v2/laps?event=30", 200, kJson, paginated(laps_of(1, 100), "0", "100", "10")},
        {"/api/v2/laps?event=30&page=10", 200, kJson, paginated(laps_of(1001, 1001), "10", "100", "10")},
        {"/api/v2/laps?event=30&limit=5000", 200, kJson, paginated(laps_of(1, 1000), "0", "1000", "1")},
        {"/api/v2/laps?event=30&limit=1000&page=1", 200, kJson, paginated(laps_of(1001, 1001), "1", "1000", "1")},
    });
}

TEST_F(LapsTest, FailedReadsAnswerNullOrAnEmptyPageAndWarn) {
    // Renaming the table makes statements on laps fail while the database still accepts
    // connections, unlike break_database().
    sql("ALTER TABLE laps RENAME TO laps_gone");
    struct FailureCase {
        std::string target;
        std::string body;
        std::size_t warnings;
    };
    const FailureCase cases[] = {
        {"/api/v2/lap?event=10&driver=2&lap=2", "null", 1},
        // The page and the count are both lost, and both reported.
        {"/api/v2/laps?event=10&limit=2&page=1", paginated({}, "1", "2", "0"), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // expect_answer allows at most one warning line, so the parts are compared here instead.
        // The lost count shows as last "0".
        const auto res = get(c.target);
        EXPECT_EQ(res.status, 200u);
        EXPECT_EQ(res.content_type, kJson);
        EXPECT_EQ(res.body, c.body);
        ASSERT_EQ(res.lines.size(), c.warnings);
        for (const auto& line : res.lines) EXPECT_EQ(line.rfind("[WARNING] ", 0), 0u) << line;
    }
}

TEST_F(LapsTest, LapsOfOneEvent) {
    namespace api_laps = tolvane_backend::api::laps;
    // run() returns only when the read has finished, so its warnings are written before the
    // capture ends.
    const auto read = [this](std::int64_t event) {
        testing::internal::CaptureStderr();
        auto rows = run([&] { return api_laps::retrieve_laps_from_db(*state_->db, event); });
        return std::make_pair(rows, api_test::lines_of(testing::internal::GetCapturedStderr()));
    };
    // Lap and driver together identify a row within the event, so the sorted order is fully
    // determined.
    const auto by_key = [](const laps::Model& a, const laps::Model& b) {
        return std::tie(a.lap, a.driver_id) < std::tie(b.lap, b.driver_id);
    };

    auto [rows, lines] = read(10);
    EXPECT_TRUE(lines.empty());
    std::sort(rows.begin(), rows.end(), by_key);  // no order is asked of the database
    const std::vector<laps::Model> expected = {
        {10, 1, 1, {1000, 2000, 3000}, 6000},
        {10, 1, 2, {1100, 2100, 3100}, 6300},
        {10, 2, 1, {900, 2000, 3000}, 5900},
        {10, 2, 2, {1000}, 1000},
    };
    EXPECT_EQ(rows, expected);
    EXPECT_TRUE(read(99).first.empty());

    // A failed read is no laps, reported once.
    sql("ALTER TABLE laps RENAME TO laps_gone");
    auto [none, warned] = read(10);
    EXPECT_TRUE(none.empty());
    // An empty result alone cannot tell a failed read from an event without laps, as read(99)
    // shows; the warning sets them apart.
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].rfind("[WARNING] ", 0), 0u) << warned[0];
}

}  // namespace
