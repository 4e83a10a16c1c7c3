#include "api/events/events.h"

namespace tolvane_backend::api::events {

namespace http = platform::http;

const http::QueryFields<EventQuery>& EventQuery::fields() {
    static const auto f = http::query_fields<EventQuery>(
        http::optional("season", &EventQuery::season), http::optional("driver", &EventQuery::driver),
        http::optional("track", &EventQuery::track),
        http::flatten(&EventQuery::pagination, shared_types::pagination_query_fields()));
    return f;
}

const http::QueryFields<SingleEventQuery>& SingleEventQuery::fields() {
    static const auto f = http::query_fields<SingleEventQuery>(http::required("id", &SingleEventQuery::id));
    return f;
}

std::vector<Route> routes(const AppState&) { return {}; }

}  // namespace tolvane_backend::api::events
