/*
 * Looks up a single lap by event, driver and lap number. The route entry ties the path to the
 * query type, the handler and its documentation; the handler sends the three values as bound
 * parameters of one SELECT and turns a failed read into a warning and an empty answer.
 */
#include "src/api/http/http.h"

#include "src/api/http/openapi.h"

#include <string>

#include <fmt/format.h>

#include "db/src/crud.h"
#include "src/diagnostics.h"

namespace tolvane_backend::api::http {

namespace phttp = platform::http;
namespace laps = tolvane_db::entity::laps;

const phttp::QueryFields<LapQuery>& LapQuery::fields() {
    static const auto f = phttp::query_fields<LapQuery>(phttp::required("event", &LapQuery::event),
                                                        phttp::required("driver", &LapQuery::driver),
                                                        phttp::required("lap", &LapQuery::lap));
    return f;
}

boost::asio::awaitable<std::optional<laps::Model>> api_get_lap(const AppState& state, const LapQuery& query) {
    // The placeholders are positional, so the params below must keep the order event, driver, lap.
    // Driver and lap are both 16-bit: swapping them would still compile and read the wrong lap.
    static const std::string tail = R"(WHERE "event_id" = $1 AND "driver_id" = $2 AND "lap" = $3 LIMIT 1)";
    platform::pg::Params params{query.event, query.driver, query.lap};
    auto lap = co_await tolvane_db::select_one<laps::Entity>(*state.db, tail, params);
    if (!lap) {
        // The error goes to the log only; the client gets null.
        diagnostics::warning(fmt::format("Error reading lap {} of driver {} in event {} from database: {}", query.lap,
                                         query.driver, query.event, lap.error().message));
        co_return std::nullopt;
    }
    co_return std::move(*lap);
}

std::vector<Route> routes(const AppState& state) {
    return {api::get("/api/v2/lap", state, Query<LapQuery>{}, &api_get_lap, document<__path_api_get_lap>())};
}

}  // namespace tolvane_backend::api::http
