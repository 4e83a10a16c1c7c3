#include "api/best/best.h"

namespace tolvane_backend::api::best {

namespace http = platform::http;

const http::QueryFields<BestQuery>& BestQuery::fields() {
    static const auto f = http::query_fields<BestQuery>(
        http::optional("track", &BestQuery::track),
        http::optional("category", &BestQuery::category, shared_types::parse_speed_category),
        http::optional("event", &BestQuery::event), http::optional("driver", &BestQuery::driver));
    return f;
}

const http::QueryFields<BestsQuery>& BestsQuery::fields() {
    static const auto f = http::query_fields<BestsQuery>(
        http::optional("track", &BestsQuery::track),
        http::optional("category", &BestsQuery::category, shared_types::parse_speed_category),
        http::optional("event", &BestsQuery::event), http::optional("driver", &BestsQuery::driver),
        http::optional("count", &BestsQuery::count));
    return f;
}

std::vector<Route> routes(const AppState&) { return {}; }

}  // namespace tolvane_backend::api::best
