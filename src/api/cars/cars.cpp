/*
 * Serves the car list and single cars from the database. routes() ties each path to its input
 * type, its handler coroutine and its OpenAPI description. A failed read ends as a warning and an
 * empty answer, so the caller gets null or an empty list instead of an error.
 */
#include "src/api/cars/cars.h"

#include "src/api/cars/openapi.h"

#include <fmt/format.h>

#include "db/src/crud.h"
#include "src/diagnostics.h"

namespace tolvane_backend::api::cars {

namespace http = platform::http;
using tolvane_db::entity::cars::Entity;
using tolvane_db::entity::cars::Model;

// Built on the first call and shared from then on; the language makes that first initialisation
// thread-safe.
const http::QueryFields<CarQuery>& CarQuery::fields() {
    static const auto f = http::query_fields<CarQuery>(http::required("id", &CarQuery::id));
    return f;
}

asio::awaitable<std::optional<Model>> get_car(const AppState& state, const CarQuery& query) {
    platform::pg::Params params{query.id};
    // The id travels as the bound parameter $1 and is not part of the SQL text.
    auto car = co_await tolvane_db::select_one<Entity>(*state.db, R"(WHERE "id" = $1 LIMIT 1)", params);
    if (!car) {
        diagnostics::warning(fmt::format("Unable to retrieve car {} from database: {}", query.id, car.error().message));
        co_return std::nullopt;
    }
    co_return std::move(*car);
}

asio::awaitable<std::vector<Model>> get_cars(const AppState& state) {
    const platform::pg::Params none;
    auto cars = co_await tolvane_db::select_all<Entity>(
        *state.db, R"(ORDER BY "brand" ASC NULLS LAST, "name_short" ASC NULLS LAST)", none);
    if (!cars) {
        diagnostics::warning(fmt::format("Unable to retrieve cars from database: {}", cars.error().message));
        co_return std::vector<Model>{};
    }
    co_return std::move(*cars);
}

// __path_get_cars has no schema list of its own, so its route also names __path_get_car.
std::vector<Route> routes(const AppState& state) {
    return {
        api::get("/api/v1/car", state, Query<CarQuery>{}, &get_car, document<__path_get_car>()),
        api::get("/api/v1/cars", state, NoInput{}, &get_cars, document<__path_get_cars, __path_get_car>()),
    };
}

}  // namespace tolvane_backend::api::cars
