// Tracks with their events and seasons.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "api/endpoint.h"

namespace tolvane_backend::api::tracks {

// GET /api/v2/track: one track by id.
struct TrackQuery {
    std::int16_t track = 0;
    static const platform::http::QueryFields<TrackQuery>& fields();
};

// This module's part of the route table, in table order.
std::vector<Route> routes(const AppState& state);

}  // namespace tolvane_backend::api::tracks
