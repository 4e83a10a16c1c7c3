#include "api/driver/driver.h"

namespace tolvane_backend::api::driver {

namespace http = platform::http;

const http::QueryFields<DriverStatsQuery>& DriverStatsQuery::fields() {
    static const auto f = http::query_fields<DriverStatsQuery>(http::required("id", &DriverStatsQuery::id));
    return f;
}

std::vector<Route> routes(const AppState&) { return {}; }

}  // namespace tolvane_backend::api::driver
