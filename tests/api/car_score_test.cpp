// GET /api/v1/cars/scores and the score arithmetic behind it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/api/car_score/car_score.h"
#include "tests/api/best_records_seed.h"

namespace {

using namespace tolvane_backend::api::car_score;
using api_test::warnings_in;

using CarScoreTest = api_test::BestRecordsTest;

TEST(SectorScore, SinglePrecisionStepByStep) {
    struct Case {
        std::vector<std::int32_t> any_car, this_car;
        std::uint16_t score;
    };
    const std::vector<Case> cases = {
        {{1000}, {1000}, 100},
        {{11000}, {10000}, 121},
        {{11000}, {12000}, 84},
        // 0.9 in single precision squares to just under 0.81: 80 (double precision gives 81).
        {{900}, {1000}, 80},
        // The square rounded to single precision before the factor 100: 48 (kept
        // unrounded, as a fused or wider evaluation does, it would give 49).
        {{700}, {1000}, 48},
        {{1900}, {1000}, 361},
        // Means truncate: 1001 and 1000.
        {{1001, 1002}, {1000, 1001}, 100},
        // Sums do not wrap.
        {{2000000000, 2000000000}, {2000000000}, 100},
        {{25599}, {1000}, 65530},
        // 65536 and above, infinite and not-a-number ratios score 0.
        {{25600}, {1000}, 0},
        {{1000}, {0}, 0},
        {{0}, {0}, 0},
        {{0}, {1000}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sector_score(c.any_car, c.this_car), c.score)
            << ::testing::PrintToString(c.any_car) << " / " << ::testing::PrintToString(c.this_car);
    }
}

using Sectors = std::array<std::optional<std::uint16_t>, 4>;

CarScoreSet set_of(Sectors sectors, std::uint16_t overall) { return CarScoreSet{overall, sectors}; }

TEST(CarScoreSet, OverallIsTheMeanOfThePresentSectors) {
    const auto n = std::nullopt;
    // A merge of one set leaves it as it is: three sectors of 100 give 100.
    EXPECT_EQ(CarScoreSet::from_vec({set_of({100, 100, 100, n}, 100)}), set_of({100, 100, 100, n}, 100));
    EXPECT_EQ(CarScoreSet::from_vec({set_of({90, n, n, n}, 90)}), set_of({90, n, n, n}, 90));
    // Per sector the mean of the sets that have it; overall (75 + 90 + 80) / 3.
    EXPECT_EQ(CarScoreSet::from_vec({set_of({100, n, 80, n}, 90), set_of({50, 90, n, n}, 70)}),
              set_of({75, 90, 80, n}, 81));
    EXPECT_EQ(CarScoreSet::from_vec({}), set_of({n, n, n, n}, 0));

    const std::vector<SectorScore> pairs = {{0, 10}, {2, 31}, {0, 20}};
    EXPECT_EQ(CarScoreSet::generate(pairs), set_of({20, n, 31, n}, 25));

    const std::vector<CategoryScoreContainer> categories = {
        {tolvane_backend::shared_types::SpeedCategory::S, set_of({100, 101, n, n}, 100)},
        {tolvane_backend::shared_types::SpeedCategory::B, set_of({60, n, n, 7}, 33)},
    };
    EXPECT_EQ(CarScoreSet::generate(categories), set_of({80, 101, n, 7}, 62));
}

// Driver 1 drove cars 1 and 2 on track 1 in category B; driver 2 only car 1,
// on track 1 in categories S and B and on track 2. Car 3 has no record.
const std::vector<api_test::Rec> kWorkedExample = {
    // The slower of driver 1's two whole laps with car 1 is stored first: the
    // fastest of the group counts whatever order the database keeps.
    {1, 0, 1, 1, 5, "car", 200, 1, 15000},
    {1, 0, 1, 1, 5, "track", 100, 1, 10000},
    {1, 1, 1, 1, 5, "track", 100, 1, 3000},
    {1, 0, 1, 2, 5, "car", 100, 2, 12000},
    {1, 1, 1, 2, 5, "car", 100, 2, 3500},
    {1, 0, 2, 1, 5, "event", 100, 1, 9000},
    {1, 1, 2, 1, 5, "event", 100, 1, 2800},
    {1, 2, 2, 1, 5, "track", 100, 1, 3100},
    {1, 0, 2, 1, 12, "track", 200, 2, 8000},
    {2, 0, 2, 1, 5, "track", 300, 1, 7000},
};

TEST_F(CarScoreTest, WorkedExample) {
    seed(kWorkedExample);
    auto res = get("/api/v1/cars/scores?ignored=1");
    EXPECT_EQ(res.status, 200u);
    EXPECT_EQ(res.content_type, "application/json");
    // Driver 1, track 1, B: whole lap mean 11000 over 10000 (car 1) -> 121 and
    // over 12000 (car 2) -> 84; sector 1 mean 3250 over 3000 -> 117, over 3500
    // -> 86. Driver 2 drove one car: 100 wherever a time exists. Car 1 merges
    // (121, 100) -> 110, (117, 100) -> 108 and 100: overall (110 + 108 + 100) / 3.
    EXPECT_EQ(res.body,
              R"([{"id":1,"overall":106,"sectors":[110,108,100,null],"tracks":[)"
              R"({"id":1,"overall":106,"sectors":[110,108,100,null],"categories":[)"
              R"({"id":"S","overall":100,"sectors":[100,null,null,null]},)"
              R"({"id":"B","overall":106,"sectors":[110,108,100,null]}]},)"
              R"({"id":2,"overall":100,"sectors":[100,null,null,null],"categories":[)"
              R"({"id":"B","overall":100,"sectors":[100,null,null,null]}]}]},)"
              R"({"id":2,"overall":85,"sectors":[84,86,null,null],"tracks":[)"
              R"({"id":1,"overall":85,"sectors":[84,86,null,null],"categories":[)"
              R"({"id":"B","overall":85,"sectors":[84,86,null,null]}]}]}])");
    EXPECT_TRUE(res.lines.empty());
}

TEST_F(CarScoreTest, OneDriversScoresAsGenerated) {
    seed(kWorkedExample);
    const tolvane_db::entity::drivers::Model driver{1, "Driver 1", {}, {}, {}, {}, {}, {}, {}};
    auto score = run([&] { return DriverCarScore::generate(driver, *state_->db); });
    const auto n = std::nullopt;
    ASSERT_EQ(score.driver, 1);
    ASSERT_EQ(score.cars.size(), 2u);
    EXPECT_EQ(score.cars[0].id, 1);
    EXPECT_EQ(score.cars[0].scores, set_of({121, 117, n, n}, 119));
    EXPECT_EQ(score.cars[1].id, 2);
    EXPECT_EQ(score.cars[1].scores, set_of({84, 86, n, n}, 85));
    ASSERT_EQ(score.cars[1].tracks.size(), 1u);
    EXPECT_EQ(score.cars[1].tracks[0].categories.size(), 1u);
}

TEST_F(CarScoreTest, NothingToScoreAnswersAnEmptyList) {
    EXPECT_EQ(get("/api/v1/cars/scores").body, "[]");  // no records
    sql("DELETE FROM drivers");
    EXPECT_EQ(get("/api/v1/cars/scores").body, "[]");  // no drivers
}

TEST_F(CarScoreTest, FailedReadsAnswerAnEmptyListWithOneWarning) {
    seed(kWorkedExample);
    struct Case {
        std::string breakage;
        std::string first_line;
    };
    const std::vector<Case> cases = {
        {"ALTER TABLE cars RENAME TO cars_gone", "[WARNING] Error retrieving cars from database: Error {"},
        // Read once for all drivers: one warning, not one per driver.
        {"ALTER TABLE best_records RENAME TO best_records_gone",
         "[WARNING] Error retrieving best records from database: Error {"},
        {"ALTER TABLE drivers RENAME TO drivers_gone", "[WARNING] Error retrieving drivers from database: Error {"},
    };
    for (const auto& c : cases) {
        sql(c.breakage);
        auto res = get("/api/v1/cars/scores");
        EXPECT_EQ(res.status, 200u) << c.breakage;
        EXPECT_EQ(res.body, "[]") << c.breakage;
        ASSERT_FALSE(res.lines.empty()) << c.breakage;
        EXPECT_EQ(res.lines[0], c.first_line) << c.breakage;
        EXPECT_EQ(warnings_in(res.lines), 1u) << c.breakage;
    }
}

}  // namespace
