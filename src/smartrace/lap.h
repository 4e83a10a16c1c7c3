// A completed lap as the race software posts it ("ui.lap_update").
#pragma once

#include <cstdint>
#include <optional>

#include "platform/json/record.h"
#include "src/smartrace/car.h"
#include "src/smartrace/driver.h"

namespace tolvane_backend::smartrace::lap {

// The lap figures; on the wire they sit beside "driver_data" and "car_data".
// Times are milliseconds.
struct SmartRaceLapData {
    std::int16_t lap = 0;
    std::int32_t laptime_raw = 0;
    std::optional<std::int32_t> sector_1_raw;
    std::optional<std::int32_t> sector_2_raw;
    std::optional<std::int32_t> sector_3_raw;
};

struct SmartRaceLapUpdate {
    driver::SmartRaceDriverData driver_data;
    car::SmartRaceCarData car_data;
    SmartRaceLapData lap_data;
};

// Reads a lap update from its payload object (no array form). The lap figures
// are taken from the members left after "driver_data" and "car_data".
platform::Expected<SmartRaceLapUpdate, platform::json::DataError> read_lap_update(platform::json::Value value);

// What read_lap_update looks at: the value to read for it is held in this shape.
platform::json::Shape lap_update_shape();

}  // namespace tolvane_backend::smartrace::lap
