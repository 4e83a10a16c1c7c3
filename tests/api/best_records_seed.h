// Best records seeded with the events, laps, drivers and cars they refer to,
// for the tests of the best-record readers and the car scores.
#pragma once

#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/api/fixture.h"

namespace api_test {

// One best_records row; its event is stored on the row's track, its lap as
// an empty lap of the row's driver.
struct Rec {
    int track, sector, driver, car, speed;
    const char* type;
    long long event;
    int lap, time;
};

// Tracks 1 "Home" and 2 "Away", drivers 1 to 3 ("Driver <id>"), cars 1 to 3.
class BestRecordsTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        sql("INSERT INTO tracks (id, name, sectors) VALUES (2, 'Away', 3);"
            "INSERT INTO drivers (id, name) SELECT i, 'Driver ' || i FROM generate_series(1, 3) i;"
            "INSERT INTO cars (id, name, scale) SELECT i, 'Car ' || i, 0 FROM generate_series(1, 3) i");
    }

    // Stores the rows in the order given.
    void seed(const std::vector<Rec>& recs) {
        std::string statements;
        for (const auto& r : recs) {
            statements += fmt::format(
                "INSERT INTO events (id, alias, type, track_id) VALUES ({0}, 'E{0}', 'race', {1}) "
                "ON CONFLICT DO NOTHING;"
                "INSERT INTO laps (event_id, lap, driver_id, sector_times, total_time) "
                "VALUES ({0}, {2}, {3}, '{{}}', 0) ON CONFLICT DO NOTHING;"
                "INSERT INTO best_records (track, sector, driver, car, speed, record_type, event, lap, time) "
                "VALUES ({1}, {4}, {3}, {5}, {6}, '{7}', {0}, {2}, {8});",
                r.event, r.track, r.lap, r.driver, r.sector, r.car, r.speed, r.type, r.time);
        }
        sql(statements);
    }
};

// The number of lines that begin a warning.
inline std::size_t warnings_in(const std::vector<std::string>& lines) {
    std::size_t n = 0;
    for (const auto& line : lines) n += line.starts_with("[WARNING] ") ? 1 : 0;
    return n;
}

}  // namespace api_test
