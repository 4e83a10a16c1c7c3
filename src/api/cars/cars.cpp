#include "api/cars/cars.h"

namespace tolvane_backend::api::cars {

namespace http = platform::http;

const http::QueryFields<CarQuery>& CarQuery::fields() {
    static const auto f = http::query_fields<CarQuery>(http::required("id", &CarQuery::id));
    return f;
}

std::vector<Route> routes(const AppState&) { return {}; }

}  // namespace tolvane_backend::api::cars
