// The car list and single cars.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "api/endpoint.h"

namespace tolvane_backend::api::cars {

// GET /api/v1/car: one car by id.
struct CarQuery {
    std::int16_t id = 0;
    static const platform::http::QueryFields<CarQuery>& fields();
};

// This module's part of the route table, in table order.
std::vector<Route> routes(const AppState& state);

}  // namespace tolvane_backend::api::cars
