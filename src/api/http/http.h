// Single laps (and, beside this, the paginated answers of the lists).
#pragma once

#include <cstdint>
#include <vector>

#include "api/endpoint.h"

namespace tolvane_backend::api::http {

// GET /api/v2/lap: one lap by event, driver and lap number.
struct LapQuery {
    std::int64_t event = 0;
    std::int16_t driver = 0;
    std::int16_t lap = 0;
    static const platform::http::QueryFields<LapQuery>& fields();
};

// This module's part of the route table, in table order.
std::vector<Route> routes(const AppState& state);

}  // namespace tolvane_backend::api::http
