// Car scores.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "api/endpoint.h"

namespace tolvane_backend::api::car_score {

// This module's part of the route table, in table order.
std::vector<Route> routes(const AppState& state);

}  // namespace tolvane_backend::api::car_score
