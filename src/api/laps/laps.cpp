#include "src/api/laps/laps.h"

#include <string>

#include <fmt/format.h>

#include "db/src/crud.h"
#include "src/diagnostics.h"

namespace tolvane_backend::api::laps {

namespace asio = boost::asio;
namespace phttp = platform::http;
namespace laps_table = tolvane_db::entity::laps;

const phttp::QueryFields<MultiLapsQuery>& MultiLapsQuery::fields() {
    static const auto f = phttp::query_fields<MultiLapsQuery>(
        phttp::optional("event", &MultiLapsQuery::event), phttp::optional("driver", &MultiLapsQuery::driver),
        phttp::flatten(&MultiLapsQuery::pagination, shared_types::pagination_query_fields()));
    return f;
}

asio::awaitable<http::PaginatedResult<laps_table::Model>> paginate_laps_from_db(platform::pg::Pool& db,
                                                                             std::optional<std::int64_t> event,
                                                                             std::optional<std::int16_t> driver,
                                                                             shared_types::Pagination page) {
    http::BaseQuery base;
    base.select = tolvane_db::select_from<laps_table::Entity>();
    std::string where;
    if (event) {
        base.params.emplace_back(*event);
        where += fmt::format(R"("event_id" = ${})", base.params.size());
    }
    if (driver) {
        base.params.emplace_back(*driver);
        if (!where.empty()) where += " AND ";
        where += fmt::format(R"("driver_id" = ${})", base.params.size());
    }
    if (!where.empty()) base.select += " WHERE " + where;
    base.order_by = R"(ORDER BY "event_id" ASC, "lap" ASC, "driver_id" ASC)";
    auto read_row = [](const platform::pg::Row& row) { return laps_table::Model::from_query_result(row); };
    co_return co_await http::paginate(db, base, page, read_row);
}

asio::awaitable<http::PaginatedResult<laps_table::Model>> api_get_laps(const AppState& state,
                                                                    const MultiLapsQuery& query) {
    co_return co_await paginate_laps_from_db(*state.db, query.event, query.driver, query.pagination);
}

asio::awaitable<std::vector<laps_table::Model>> retrieve_laps_from_db(platform::pg::Pool& db, std::int64_t event) {
    static const std::string tail = R"(WHERE "event_id" = $1)";
    platform::pg::Params params{event};
    auto rows = co_await tolvane_db::select_all<laps_table::Entity>(db, tail, params);
    if (!rows) {
        diagnostics::warning(fmt::format("Error reading the laps of event {} from database: {}", event,
                                         rows.error().message));
        co_return std::vector<laps_table::Model>{};
    }
    co_return std::move(*rows);
}

std::vector<Route> routes(const AppState& state) {
    return {api::get("/api/v2/laps", state, Query<MultiLapsQuery>{}, &api_get_laps)};
}

}  // namespace tolvane_backend::api::laps
