// The car list and single cars.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <vector>

#include "src/api/endpoint.h"
#include "db/src/entity/cars.h"

namespace tolvane_backend::api::cars {

// GET /api/v1/car: one car by id.
struct CarQuery {
    std::int16_t id = 0;
    static const platform::http::QueryFields<CarQuery>& fields();
};

// GET /api/v1/car: the car, or null when there is none (or the read failed).
boost::asio::awaitable<std::optional<tolvane_db::entity::cars::Model>> get_car(const AppState& state,
                                                                                const CarQuery& query);

// GET /api/v1/cars: every car by brand, then short name, cars without either
// last; [] when the read failed.
boost::asio::awaitable<std::vector<tolvane_db::entity::cars::Model>> get_cars(const AppState& state);

// This module's part of the route table, in table order.
std::vector<Route> routes(const AppState& state);

}  // namespace tolvane_backend::api::cars
