#include "api/http/http.h"

namespace tolvane_backend::api::http {

namespace phttp = platform::http;

const phttp::QueryFields<LapQuery>& LapQuery::fields() {
    static const auto f = phttp::query_fields<LapQuery>(phttp::required("event", &LapQuery::event),
                                                        phttp::required("driver", &LapQuery::driver),
                                                        phttp::required("lap", &LapQuery::lap));
    return f;
}

std::vector<Route> routes(const AppState&) { return {}; }

}  // namespace tolvane_backend::api::http
