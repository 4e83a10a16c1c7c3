// A driver's lap counts and lap-time averages, as the statistics page shows them.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "db/src/entity/cars.h"
#include "db/src/entity/driver_car.h"
#include "db/src/entity/events.h"
#include "db/src/entity/laps.h"
#include "platform/pg/pg.h"
#include "src/shared_types/records.h"

namespace tolvane_backend::api::driver {

struct DriverLapStats {
    // overall; per track ascending: its track_category entries (ascending
    // category), then its track entry; per car in the order given; per
    // category ascending.
    std::vector<shared_types::LapCountType> lap_counts;
    // per car in the order given; overall; per category ascending; per event
    // in the order given.
    std::vector<shared_types::AverageType> averages;
};

// Average (truncated toward zero), median (the upper middle for an even
// count) and best of `times`; empty for no times.
std::optional<shared_types::AverageData> average_of(std::vector<std::int32_t> times);

// The statistics of driver `driver` from the rows already read: the events
// listing the driver, all of the driver's laps, the cars the driver drove
// and the driver's own driver_car rows (which tell the car and speed setting
// of each event).
DriverLapStats driver_lap_stats(std::int16_t driver, std::span<const tolvane_db::entity::events::Model> events,
                                std::span<const tolvane_db::entity::laps::Model> laps,
                                std::span<const tolvane_db::entity::cars::Model> cars,
                                std::span<const tolvane_db::entity::driver_car::Model> driver_cars);

// As driver_lap_stats, reading the driver's driver_car rows in one statement;
// a failed read counts as no rows (reported as a warning).
boost::asio::awaitable<DriverLapStats> calculate_driver_lap_stats(
    platform::pg::Pool& db, std::int16_t driver, const std::vector<tolvane_db::entity::events::Model>& events,
    const std::vector<tolvane_db::entity::laps::Model>& laps,
    const std::vector<tolvane_db::entity::cars::Model>& cars);

}  // namespace tolvane_backend::api::driver
