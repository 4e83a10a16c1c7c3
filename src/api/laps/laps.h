// The lap list, and the laps of one event for the views that show a whole event.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <vector>

#include "src/api/endpoint.h"
#include "src/api/http/paginated_result.h"
#include "db/src/crud.h"
#include "db/src/entity/laps.h"
#include "platform/pg/pg.h"
#include "src/shared_types/pagination.h"

namespace tolvane_backend::api::laps {

// GET /api/v2/laps: optional filters and the page request.
struct MultiLapsQuery {
    std::optional<std::int64_t> event;
    std::optional<std::int16_t> driver;
    shared_types::Pagination pagination;
    static const platform::http::QueryFields<MultiLapsQuery>& fields();
};

// One page of the laps of `event` and/or `driver` (every lap when neither is
// given), ordered by event, lap number, then driver.
boost::asio::awaitable<http::PaginatedResult<tolvane_db::entity::laps::Model>> paginate_laps_from_db(
    platform::pg::Pool& db, std::optional<std::int64_t> event, std::optional<std::int16_t> driver,
    shared_types::Pagination page);

// GET /api/v2/laps.
boost::asio::awaitable<http::PaginatedResult<tolvane_db::entity::laps::Model>> api_get_laps(
    const AppState& state, const MultiLapsQuery& query);

// The statement reading every lap of `event`, and its rows read as laps (a
// failed read reported as one warning line and read as no laps): for reading
// the laps together with other statements (tolvane_db::Reads).
tolvane_db::Statement event_laps_statement(std::int64_t event);
std::vector<tolvane_db::entity::laps::Model> event_laps(std::int64_t event,
                                                        const platform::pg::Result<platform::pg::QueryResult>& read);

// Every lap of one event, in the order the database gives them. A failed read
// gives no laps (and one warning line).
boost::asio::awaitable<std::vector<tolvane_db::entity::laps::Model>> retrieve_laps_from_db(platform::pg::Pool& db,
                                                                                          std::int64_t event);

// This module's part of the route table, in table order.
std::vector<Route> routes(const AppState& state);

}  // namespace tolvane_backend::api::laps
