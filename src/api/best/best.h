// Best records.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "api/endpoint.h"
#include "shared_types/enums.h"

namespace tolvane_backend::api::best {

// GET /api/v3/best: optional filters.
struct BestQuery {
    std::optional<std::int16_t> track;
    std::optional<shared_types::SpeedCategory> category;
    std::optional<std::int64_t> event;
    std::optional<std::int16_t> driver;
    static const platform::http::QueryFields<BestQuery>& fields();
};

// GET /api/v3/bests: the filters of BestQuery and a count per driver, category and car.
struct BestsQuery {
    std::optional<std::int16_t> track;
    std::optional<shared_types::SpeedCategory> category;
    std::optional<std::int64_t> event;
    std::optional<std::int16_t> driver;
    std::optional<std::int16_t> count;
    static const platform::http::QueryFields<BestsQuery>& fields();
};

// This module's part of the route table, in table order.
std::vector<Route> routes(const AppState& state);

}  // namespace tolvane_backend::api::best
