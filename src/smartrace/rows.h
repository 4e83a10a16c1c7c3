// Insert statements that settle a collision with an existing row inside the
// database, so concurrent messages storing the same row cannot lose one.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

#include "db/src/crud.h"

namespace tolvane_backend::smartrace::rows {

// The insert of `am` with `clause` ("ON CONFLICT ...") placed before its RETURNING.
template <class E>
tolvane_db::Statement insert_with(const typename E::ActiveModel& am, std::string_view clause) {
    auto st = tolvane_db::insert_statement<E>(am);
    auto returning = st.sql.rfind(" RETURNING ");
    st.sql.insert(returning, " " + std::string(clause));
    return st;
}

// The key's row, its key values bound after those already in `params`.
template <class E>
tolvane_db::Result<std::string> key_lookup(const typename E::ActiveModel& am, platform::pg::Params& params) {
    auto where = tolvane_db::detail::key_filter<E>(am, params);
    if (!where) return platform::unexpected(std::move(where).error());
    return tolvane_db::select_from<E>() + *where;
}

// One statement that inserts the row `am` describes unless its key exists and
// answers the stored row either way; no row when the key's row was committed
// while the insert waited on it.
template <class E>
tolvane_db::Result<tolvane_db::Statement> insert_or_existing(const typename E::ActiveModel& am) {
    auto st = insert_with<E>(am, "ON CONFLICT DO NOTHING");
    auto existing = key_lookup<E>(am, st.params);
    if (!existing) return platform::unexpected(std::move(existing).error());
    st.sql = "WITH ins AS (" + st.sql + ") SELECT * FROM ins UNION ALL (" + *existing + ") LIMIT 1";
    return st;
}

// Find-or-create in one statement: the row `am` describes is inserted unless
// its key exists, and the stored row is answered either way. A row that a
// concurrent statement committed after this one's snapshot is read afresh.
template <class E, tolvane_db::Database Db>
boost::asio::awaitable<tolvane_db::Result<typename E::Model>> insert_if_absent(Db& db,
                                                                              const typename E::ActiveModel& am) {
    auto st = insert_or_existing<E>(am);
    if (!st) co_return platform::unexpected(std::move(st).error());
    auto rows = co_await db.query(st->sql, st->params);
    if (!rows) co_return platform::unexpected(std::move(rows).error());
    if (rows->empty()) {
        // The key's row was committed while the insert waited on it: read it afresh.
        platform::pg::Params params;
        auto again = key_lookup<E>(am, params);
        if (!again) co_return platform::unexpected(std::move(again).error());
        rows = co_await db.query(*again, params);
        if (!rows) co_return platform::unexpected(std::move(rows).error());
        if (rows->empty()) co_return platform::unexpected(tolvane_db::client_error("The insert returned no row"));
    }
    co_return E::Model::from_query_result((*rows)[0]);
}

}  // namespace tolvane_backend::smartrace::rows
