// The driver list and driver statistics.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "api/endpoint.h"

namespace tolvane_backend::api::driver {

// GET /api/v2/driver: one driver by id.
struct DriverStatsQuery {
    std::int16_t id = 0;
    static const platform::http::QueryFields<DriverStatsQuery>& fields();
};

// This module's part of the route table, in table order.
std::vector<Route> routes(const AppState& state);

}  // namespace tolvane_backend::api::driver
