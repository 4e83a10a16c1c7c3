// Seasons and season standings.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "api/endpoint.h"

namespace tolvane_backend::api::season {

// GET /api/v2/season: one season, or the latest.
struct SeasonQuery {
    std::optional<std::int16_t> id;
    static const platform::http::QueryFields<SeasonQuery>& fields();
};

// GET /api/v2/season/standings, read by the form reader: `driver` may repeat.
struct SeasonStandingQuery {
    std::optional<std::int16_t> id;
    std::optional<std::vector<std::int16_t>> driver;
    static const platform::http::QueryFields<SeasonStandingQuery>& fields();
};

// This module's part of the route table, in table order.
std::vector<Route> routes(const AppState& state);

}  // namespace tolvane_backend::api::season
