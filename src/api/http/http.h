// Single laps (and, beside this, the paginated answers of the lists).
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <vector>

#include "src/api/endpoint.h"
#include "db/src/entity/laps.h"

namespace tolvane_backend::api::http {

// GET /api/v2/lap: one lap by event, driver and lap number.
struct LapQuery {
    std::int64_t event = 0;
    std::int16_t driver = 0;
    std::int16_t lap = 0;
    static const platform::http::QueryFields<LapQuery>& fields();
};

// GET /api/v2/lap: the lap, or null when there is none (or it cannot be read).
boost::asio::awaitable<std::optional<tolvane_db::entity::laps::Model>> api_get_lap(const AppState& state,
                                                                                 const LapQuery& query);

// This module's part of the route table, in table order.
std::vector<Route> routes(const AppState& state);

}  // namespace tolvane_backend::api::http
