// The driver list and driver statistics.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <vector>

#include "src/api/driver/lap_stats.h"
#include "src/api/endpoint.h"
#include "src/api/season/season.h"
#include "db/src/entity/cars.h"
#include "db/src/entity/drivers.h"
#include "src/shared_types/records.h"

namespace tolvane_backend::api::driver {

// GET /api/v2/driver: one driver by id.
struct DriverStatsQuery {
    std::int16_t id = 0;
    static const platform::http::QueryFields<DriverStatsQuery>& fields();
};

// The driver's standing in one season; JSON: "season", then the standing's keys.
struct DriverSeasonWrapper {
    std::int16_t season = 0;
    season::DriverSeasonStanding standing;

    bool operator==(const DriverSeasonWrapper&) const = default;
};

// A driver's statistics page.
struct DriverStats {
    tolvane_db::entity::drivers::Model info;
    // Ascending by season.
    std::vector<DriverSeasonWrapper> seasons;
    // The cars the driver has a driver_car row for, ascending by id.
    std::vector<tolvane_db::entity::cars::Model> cars;
    std::vector<shared_types::LapCountType> lap_counts;
    std::vector<shared_types::AverageType> averages;
};

void to_json(Json& j, const DriverSeasonWrapper& w);
void to_json(Json& j, const DriverStats& s);

// GET /api/v2/drivers: every driver, ascending by id; [] when the read fails.
boost::asio::awaitable<std::vector<tolvane_db::entity::drivers::Model>> get_all(const AppState& state);

// GET /api/v2/driver: the statistics of driver `id`; 404 "Driver not found".
boost::asio::awaitable<Answer<DriverStats>> get_driver_stats(const AppState& state, const DriverStatsQuery& query);

// This module's part of the route table, in table order.
std::vector<Route> routes(const AppState& state);

}  // namespace tolvane_backend::api::driver
