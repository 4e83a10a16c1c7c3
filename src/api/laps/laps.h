// The lap list.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "api/endpoint.h"
#include "shared_types/pagination.h"

namespace tolvane_backend::api::laps {

// GET /api/v2/laps: optional filters and the page request.
struct MultiLapsQuery {
    std::optional<std::int64_t> event;
    std::optional<std::int16_t> driver;
    shared_types::Pagination pagination;
    static const platform::http::QueryFields<MultiLapsQuery>& fields();
};

// This module's part of the route table, in table order.
std::vector<Route> routes(const AppState& state);

}  // namespace tolvane_backend::api::laps
