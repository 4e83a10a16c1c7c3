// The best-record writers across events: which rows step down, which go, and
// what is pushed, lap by lap on a one-sector track (index 1 mirrors index 0).
#include "tests/intake/fixture.h"

namespace intake_test {
namespace {

class BestTest : public IntakeTest {};

TEST_F(BestTest, WritersAcrossEvents) {
    // With a single sector its time is the lap time, so each lap competes with the same value at
    // index 0 and index 1.
    sql("INSERT INTO tracks (id, name, sectors) VALUES (3, 'Short', 1)");
    constexpr std::int64_t E0 = 1'700'000'000'000, E1 = E0 + 1000, E2 = E0 + 2000, E3 = E0 + 3000;
    struct Step {
        const char* what;
        std::int64_t event;  // started when it is not the current event
        std::int16_t driver, car;
        std::int32_t time;
        const char* push;  // for index 0; "" for none
        Rows rows;         // index 0 afterwards (driver car event type time), when given
    };
    // Rows read from the database are compared as text, so event ids are turned into strings.
    const auto e = [](std::int64_t id) { return std::to_string(id); };
    // The steps build on each other: each starts from the rows left by those before it, so none
    // can be moved or dropped alone. At 27000 driver 1 takes the track record from 28000, which
    // stays as its event's best, while the driver's own 29500 with the other car steps down to
    // "car". Repeating 29200 pushes nothing, as a time has to be strictly faster.
    const Step steps[] = {
        {"first lap on the track", E0, 9, 90, 28000, "track_best", {}},
        {"event best, not the track's", E1, 2, 20, 29000, "event_best", {}},
        {"driver best only", E1, 1, 10, 29500, "driver_event_best", {}},
        {"track record with another car", E1, 1, 11, 27000, "track_best",
         {{"9", "90", e(E0), "event", "28000"},   // beaten, still its event's best
          {"1", "10", e(E1), "car", "29500"},     // the driver's own row with the other car
          {"1", "11", e(E1), "track", "27000"},
          {"2", "20", e(E1), "driver", "29000"}}},  // the event's best, of another driver
        {"car best only: the old row of that car goes", E1, 1, 10, 29200, "driver_car_best",
         {{"9", "90", e(E0), "event", "28000"},
          {"1", "10", e(E1), "car", "29200"},
          {"1", "11", e(E1), "track", "27000"},
          {"2", "20", e(E1), "driver", "29000"}}},
        {"equal to the car best: nothing", E1, 1, 10, 29200, "", {}},
        {"track record by the other driver, same car as its driver row", E1, 2, 20, 26000, "track_best",
         {{"9", "90", e(E0), "event", "28000"},
          {"1", "10", e(E1), "car", "29200"},
          {"1", "11", e(E1), "driver", "27000"},
          {"2", "20", e(E1), "track", "26000"}}},
        {"event best in a new event", E2, 3, 30, 30000, "event_best", {}},
        {"its own event row with the same car goes", E2, 3, 30, 25000, "track_best",
         {{"9", "90", e(E0), "event", "28000"},
          {"1", "10", e(E1), "car", "29200"},
          {"1", "11", e(E1), "driver", "27000"},
          {"2", "20", e(E1), "event", "26000"},
          {"3", "30", e(E2), "track", "25000"}}},
        {"event best in a third event", E3, 5, 50, 30000, "event_best", {}},
        {"its own event row with another car becomes a car row", E3, 5, 51, 20000, "track_best",
         {{"9", "90", e(E0), "event", "28000"},
          {"1", "10", e(E1), "car", "29200"},
          {"1", "11", e(E1), "driver", "27000"},
          {"2", "20", e(E1), "event", "26000"},
          {"3", "30", e(E2), "event", "25000"},
          {"5", "50", e(E3), "car", "30000"},
          {"5", "51", e(E3), "track", "20000"}}},
    };
    // The lap number rises through all steps and does not restart with a new event.
    std::int16_t lap = 0;
    for (const auto& s : steps) {
        // An event is started only when the id changes, so neighbouring steps with the same id run
        // in one event.
        if (current_event().id != s.event) send(event_start(s.event, "race", {{"id", 3}, {"name", "Short"}}));
        ++lap;
        auto out = send(lap_update({.driver = s.driver, .car = s.car, .speed = 8, .lap = lap, .laptime = s.time,
                                    .sectors = {s.time}}));
        EXPECT_TRUE(out.lines.empty()) << s.what << ": " << out.lines.front();
        std::vector<std::string> bests;
        // These two pushes accompany laps whether or not a record falls, so they are left out of
        // the comparison.
        for (const auto& p : out.pushes) {
            if (p.event != "new_lap" && p.event != "added_driver") bests.push_back(p.event);
        }
        if (*s.push) {
            // The same push is expected twice, once for the lap at index 0 and once for its mirror
            // at index 1.
            EXPECT_EQ(bests, (std::vector<std::string>{s.push, s.push})) << s.what;
        } else {
            EXPECT_TRUE(bests.empty()) << s.what;
        }
        // An empty list means the table is not checked at this step, not that it should be empty.
        // Where rows are given, they must be listed by event, driver and car, as the query sorts
        // them.
        if (!s.rows.empty()) {
            EXPECT_EQ(sql("SELECT driver, car, event, record_type, time FROM best_records WHERE sector = 0 "
                          "ORDER BY event, driver, car"),
                      s.rows)
                << s.what;
        }
    }
}

}  // namespace
}  // namespace intake_test
