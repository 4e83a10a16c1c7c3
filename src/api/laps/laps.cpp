/*
 * Serves the paginated lap list and reads all laps of one event for other views. The list handler
 * passes its optional filters on to build a SELECT with bound parameters, which the shared paging
 * procedure runs. The event read is split into a statement and a row reader, so it can run alone
 * or be batched with other reads.
 */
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
    // Flattening puts the paging keys at the same level as event and driver in the query string.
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
        // The value is added before the text is formatted, so size() is its own 1-based
        // placeholder number. With only a driver given, the driver becomes $1; with both filters
        // it is $2.
        base.params.emplace_back(*event);
        where += fmt::format(R"("event_id" = ${})", base.params.size());
    }
    if (driver) {
        base.params.emplace_back(*driver);
        if (!where.empty()) where += " AND ";
        where += fmt::format(R"("driver_id" = ${})", base.params.size());
    }
    // Without filters no WHERE is added, and the list covers every lap.
    if (!where.empty()) base.select += " WHERE " + where;
    // LIMIT and OFFSET need a fixed order: without one the database could repeat or skip rows from
    // one page to the next.
    base.order_by = R"(ORDER BY "event_id" ASC, "lap" ASC, "driver_id" ASC)";
    tolvane_db::entity::ModelReader<laps_table::Entity> read_row;
    co_return co_await http::paginate(db, base, page, read_row);
}

asio::awaitable<http::PaginatedResult<laps_table::Model>> api_get_laps(const AppState& state,
                                                                    const MultiLapsQuery& query) {
    co_return co_await paginate_laps_from_db(*state.db, query.event, query.driver, query.pagination);
}

tolvane_db::Statement event_laps_statement(std::int64_t event) {
    // The text is built once and shared by all calls, since only the bound event changes.
    static const std::string sql = tolvane_db::select_from<laps_table::Entity>() + R"( WHERE "event_id" = $1)";
    return {sql, {event}};
}

std::vector<laps_table::Model> event_laps(std::int64_t event, const platform::pg::Result<platform::pg::QueryResult>& read) {
    // The event serves only the warning text here; the rows were already filtered by the
    // statement.
    auto rows = tolvane_db::models<laps_table::Entity>(read);
    if (!rows) {
        diagnostics::warning(fmt::format("Error reading the laps of event {} from database: {}", event,
                                         rows.error().message));
        return {};
    }
    return std::move(*rows);
}

asio::awaitable<std::vector<laps_table::Model>> retrieve_laps_from_db(platform::pg::Pool& db, std::int64_t event) {
    // The named local keeps the SQL and parameters alive in the coroutine frame while the query is
    // suspended.
    const auto st = event_laps_statement(event);
    auto read = co_await db.query(st.sql, st.params);
    co_return event_laps(event, read);
}

std::vector<Route> routes(const AppState& state) {
    // No documentation is given here because the route table attaches it, and it throws if a route
    // already carries some.
    return {api::get("/api/v2/laps", state, Query<MultiLapsQuery>{}, &api_get_laps)};
}

}  // namespace tolvane_backend::api::laps
