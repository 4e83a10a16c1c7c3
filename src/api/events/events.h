// Event list, event details and standings, and the event view.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "api/endpoint.h"
#include "shared_types/pagination.h"

namespace tolvane_backend::api::events {

// GET /api/v2/events: optional filters and the page request.
struct EventQuery {
    std::optional<std::int16_t> season;
    std::optional<std::int16_t> driver;
    std::optional<std::int16_t> track;
    shared_types::Pagination pagination;
    static const platform::http::QueryFields<EventQuery>& fields();
};

// GET /api/v3/event and /api/v4/event: one event by id.
struct SingleEventQuery {
    std::int64_t id = 0;
    static const platform::http::QueryFields<SingleEventQuery>& fields();
};

// This module's part of the route table, in table order.
std::vector<Route> routes(const AppState& state);

}  // namespace tolvane_backend::api::events
