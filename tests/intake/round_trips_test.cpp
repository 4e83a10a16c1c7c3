// What a lap costs in round trips to the database: statements that do not
// wait on each other's answers share one.
#include "tests/intake/fixture.h"

#include "platform/pg/pg.h"

namespace intake_test {
namespace {

constexpr std::int64_t kEvent = 1773511500000;

class RoundTripsTest : public IntakeTest {};

// A lap of a known, enrolled driver and car: one round trip for what the lap
// needs to know, one for its insert with the best check's BEGIN, lock and
// read, one for the check's writes with COMMIT.
TEST_F(RoundTripsTest, ATypicalLapCostsThreeRoundTrips) {
    send(event_start(kEvent));
    send(lap_update({.lap = 1, .laptime = 30000, .sectors = {10000, 10000, 10000}}));
    struct Case {
        const char* what;
        LapInput lap;
        std::vector<std::string> pushes;
    };
    const Case cases[] = {
        {"new records", {.lap = 2, .laptime = 29000, .sectors = {9000, 10000, 10000}},
         {"new_lap", "track_best", "track_best"}},
        {"no record", {.lap = 3, .laptime = 31000, .sectors = {10000, 11000, 10000}}, {"new_lap"}},
    };
    for (const auto& c : cases) {
        const auto before = platform::pg::round_trips();
        auto out = send(lap_update(c.lap));
        EXPECT_EQ(platform::pg::round_trips() - before, 3u) << c.what;
        std::vector<std::string> pushed;
        for (const auto& p : out.pushes) pushed.push_back(p.event);
        EXPECT_EQ(pushed, c.pushes) << c.what;
        EXPECT_TRUE(out.lines.empty()) << c.what;
    }
}

}  // namespace
}  // namespace intake_test
