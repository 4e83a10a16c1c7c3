#include "api/laps/laps.h"

namespace tolvane_backend::api::laps {

namespace http = platform::http;

const http::QueryFields<MultiLapsQuery>& MultiLapsQuery::fields() {
    static const auto f = http::query_fields<MultiLapsQuery>(
        http::optional("event", &MultiLapsQuery::event), http::optional("driver", &MultiLapsQuery::driver),
        http::flatten(&MultiLapsQuery::pagination, shared_types::pagination_query_fields()));
    return f;
}

std::vector<Route> routes(const AppState&) { return {}; }

}  // namespace tolvane_backend::api::laps
