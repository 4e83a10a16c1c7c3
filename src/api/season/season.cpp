#include "api/season/season.h"

namespace tolvane_backend::api::season {

namespace http = platform::http;

const http::QueryFields<SeasonQuery>& SeasonQuery::fields() {
    static const auto f = http::query_fields<SeasonQuery>(http::optional("id", &SeasonQuery::id));
    return f;
}

const http::QueryFields<SeasonStandingQuery>& SeasonStandingQuery::fields() {
    static const auto f =
        http::query_fields<SeasonStandingQuery>(http::optional("id", &SeasonStandingQuery::id),
                                                http::optional_list("driver", &SeasonStandingQuery::driver));
    return f;
}

std::vector<Route> routes(const AppState&) { return {}; }

}  // namespace tolvane_backend::api::season
