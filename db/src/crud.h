// Reading and writing rows through the entities, on a pool or on one
// connection (anything with `query(sql, params)`).
//
//   using namespace tolvane_db::entity;
//   laps::ActiveModel am;
//   am.event_id = Set(event_id); ... every column ...
//   auto stored = co_await tolvane_db::insert(*pool, am);        // Result<laps::Model>
//   auto lap = co_await tolvane_db::find_by_id<laps::Entity>(*pool, event_id, lap_no, driver_id);
//   auto rows = co_await tolvane_db::select_all<laps::Entity>(
//       *pool, R"(WHERE "event_id" = $1 ORDER BY "lap")", {event_id});
//
// SQL texts are made from the program's own column lists; values are always bound.
// Rule (g++ 12): build a Params (or any aggregate argument) in a named variable
// before the co_await; one built inside the co_await expression is freed twice.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/src/entity/core.h"

namespace tolvane_db {

namespace asio = boost::asio;

// A pool, a connection, or anything else that runs one statement with bound parameters.
template <class Db>
concept Database = requires(Db& db, std::string_view sql, const platform::pg::Params& params) {
    { db.query(sql, params) } -> std::same_as<asio::awaitable<platform::pg::Result<platform::pg::QueryResult>>>;
};

// One statement and its bound parameters.
struct Statement {
    std::string sql;
    platform::pg::Params params;
};

// The select list of entity E, every column in column order. `qualifier`
// qualifies each column with a table name or alias; `prefix` renames each
// result column to prefix + name, for Model::from_query_result(row, prefix)
// on a joined select.
template <class E>
std::string select_columns(std::string_view qualifier = {}, std::string_view prefix = {}) {
    std::string out;
    entity::for_each_column<E>([&](const auto& col, std::size_t i) {
        using Col = std::decay_t<decltype(col)>;
        std::string expr = qualifier.empty() ? quote_ident(col.name)
                                             : quote_ident(qualifier) + "." + quote_ident(col.name);
        expr = entity::select_as(Col::sql_type, expr);
        if (i) out += ", ";
        out += expr;
        if (!prefix.empty()) {
            out += " AS " + quote_ident(std::string(prefix) + std::string(col.name));
        }
    });
    return out;
}

// "SELECT <columns> FROM "<table>"".
template <class E>
std::string select_from() {
    return "SELECT " + select_columns<E>() + " FROM " + quote_ident(E::table_name);
}

namespace detail {

// " WHERE "k1" = $n AND ..." over the key entries; an unset key entry is an error.
template <class E>
Result<std::string> key_filter(const typename E::ActiveModel& am, platform::pg::Params& params) {
    std::string where;
    std::optional<std::string_view> missing;
    entity::for_each_column<E>([&](const auto& col, std::size_t) {
        using Col = std::decay_t<decltype(col)>;
        if (!col.key()) return;
        const auto& e = am.*col.entry;
        if (!e.has_value()) {
            if (!missing) missing = col.name;
            return;
        }
        params.push_back(entity::detail::to_param(e.value()));
        where += where.empty() ? " WHERE " : " AND ";
        where += quote_ident(col.name) + " = " +
                 entity::save_as(Col::sql_type, fmt::format("${}", params.size()));
    });
    if (missing) {
        return platform::unexpected(
            client_error(fmt::format("No value for the key column '{}' of table '{}'", *missing, E::table_name)));
    }
    return where;
}

}  // namespace detail

// INSERT of every entry that is set or unchanged, answering the stored row.
template <class E>
Statement insert_statement(const typename E::ActiveModel& am) {
    Statement st;
    std::string columns;
    std::string values;
    entity::for_each_column<E>([&](const auto& col, std::size_t) {
        using Col = std::decay_t<decltype(col)>;
        const auto& e = am.*col.entry;
        if (!e.has_value()) return;
        st.params.push_back(entity::detail::to_param(e.value()));
        if (!columns.empty()) {
            columns += ", ";
            values += ", ";
        }
        columns += quote_ident(col.name);
        values += entity::save_as(Col::sql_type, fmt::format("${}", st.params.size()));
    });
    st.sql = "INSERT INTO " + quote_ident(E::table_name);
    st.sql += columns.empty() ? " DEFAULT VALUES" : " (" + columns + ") VALUES (" + values + ")";
    st.sql += " RETURNING " + select_columns<E>();
    return st;
}

// UPDATE of the non-key entries that are set, on the row its key entries name,
// answering the stored row. With nothing to write it is a lookup by key.
template <class E>
Result<Statement> update_statement(const typename E::ActiveModel& am) {
    Statement st;
    std::string assignments;
    entity::for_each_column<E>([&](const auto& col, std::size_t) {
        using Col = std::decay_t<decltype(col)>;
        const auto& e = am.*col.entry;
        if (col.key() || !e.is_set()) return;
        st.params.push_back(entity::detail::to_param(e.value()));
        if (!assignments.empty()) assignments += ", ";
        assignments += quote_ident(col.name) + " = " +
                       entity::save_as(Col::sql_type, fmt::format("${}", st.params.size()));
    });
    auto where = detail::key_filter<E>(am, st.params);
    if (!where) return platform::unexpected(std::move(where).error());
    if (assignments.empty()) {
        st.sql = select_from<E>() + *where;
    } else {
        st.sql = "UPDATE " + quote_ident(E::table_name) + " SET " + assignments + *where + " RETURNING " +
                 select_columns<E>();
    }
    return st;
}

// DELETE of the row its key entries name.
template <class E>
Result<Statement> delete_statement(const typename E::ActiveModel& am) {
    Statement st;
    auto where = detail::key_filter<E>(am, st.params);
    if (!where) return platform::unexpected(std::move(where).error());
    st.sql = "DELETE FROM " + quote_ident(E::table_name) + *where;
    return st;
}

namespace detail {

// Positions of the key columns in the column list.
template <class E>
constexpr auto key_positions() {
    std::array<std::size_t, entity::key_count<E>> out{};
    std::size_t k = 0;
    const auto infos = entity::column_infos<E>();
    for (std::size_t i = 0; i < infos.size(); ++i) {
        if (infos[i].key) out[k++] = i;
    }
    return out;
}

template <class E, std::size_t... K, class... Keys>
void set_keys(typename E::ActiveModel& am, std::index_sequence<K...>, const Keys&... keys) {
    auto assign = [&am](const auto& col, const auto& value) {
        using V = typename std::decay_t<decltype(col)>::value_type;
        am.*col.entry = entity::Unchanged(V(value));
    };
    (assign(std::get<key_positions<E>()[K]>(E::columns), keys), ...);
}

}  // namespace detail

// SELECT of the row with the given key values, in key order.
template <class E, class... Keys>
Statement find_by_id_statement(const Keys&... keys) {
    static_assert(sizeof...(Keys) == entity::key_count<E>, "one value per key column");
    typename E::ActiveModel am;
    detail::set_keys<E>(am, std::index_sequence_for<Keys...>{}, keys...);
    Statement st;
    auto where = detail::key_filter<E>(am, st.params);
    st.sql = select_from<E>() + *where;
    return st;
}

namespace detail {

template <class E>
Result<std::vector<typename E::Model>> read_all(const platform::pg::QueryResult& rows) {
    std::vector<typename E::Model> out;
    if (rows.empty()) return out;
    out.reserve(rows.size());
    entity::ModelReader<E> read;
    for (const auto& row : rows) {
        auto m = read(row);
        if (!m) return platform::unexpected(std::move(m).error());
        out.push_back(std::move(*m));
    }
    return out;
}

template <class E>
Result<std::optional<typename E::Model>> read_first(const platform::pg::QueryResult& rows) {
    if (rows.empty()) return std::optional<typename E::Model>{};
    auto m = entity::read_model<E>(rows[0], {});
    if (!m) return platform::unexpected(std::move(m).error());
    return std::optional<typename E::Model>{std::move(*m)};
}

inline constexpr std::string_view kNotUpdated = "None of the records are updated";

// Runs one statement and reads its rows with `read` (read_all or read_first).
template <class Read, Database Db>
auto query_read(Db& db, std::string_view sql, const platform::pg::Params& params, Read read)
    -> asio::awaitable<decltype(read(std::declval<const platform::pg::QueryResult&>()))> {
    auto rows = co_await db.query(sql, params);
    if (!rows) co_return platform::unexpected(std::move(rows).error());
    co_return read(*rows);
}

// The row an INSERT or UPDATE ... RETURNING answers; `none` is the error when it answers none.
template <class E, Database Db>
asio::awaitable<Result<typename E::Model>> write_returning(Db& db, const Statement& st, std::string_view none) {
    auto row = co_await query_read(db, st.sql, st.params, &read_first<E>);
    if (!row) co_return platform::unexpected(std::move(row).error());
    if (!row->has_value()) co_return platform::unexpected(client_error(std::string(none)));
    co_return std::move(**row);
}

// SELECT <all columns> FROM <table> followed by `tail`.
template <class E>
std::string select_sql(std::string_view tail) {
    std::string sql = select_from<E>();
    if (!tail.empty()) sql += " " + std::string(tail);
    return sql;
}

}  // namespace detail

// Inserts the change set's row; answers the row as stored.
template <Database Db, class AM>
asio::awaitable<Result<typename AM::Entity::Model>> insert(Db& db, const AM& am) {
    using E = typename AM::Entity;
    const auto st = insert_statement<E>(am);
    co_return co_await detail::write_returning<E>(db, st, "The insert returned no row");
}

// Writes the set non-key entries into the row the key names; answers the row as stored.
// Fails with "None of the records are updated" when no row has that key.
template <Database Db, class AM>
asio::awaitable<Result<typename AM::Entity::Model>> update(Db& db, const AM& am) {
    using E = typename AM::Entity;
    auto st = update_statement<E>(am);
    if (!st) co_return platform::unexpected(std::move(st).error());
    co_return co_await detail::write_returning<E>(db, *st, detail::kNotUpdated);
}

// Deletes the row the key names; answers the number of rows deleted (0 or 1).
template <Database Db, class AM>
asio::awaitable<Result<std::uint64_t>> delete_one(Db& db, const AM& am) {
    using E = typename AM::Entity;
    auto st = delete_statement<E>(am);
    if (!st) co_return platform::unexpected(std::move(st).error());
    auto rows = co_await db.query(st->sql, st->params);
    if (!rows) co_return platform::unexpected(std::move(rows).error());
    co_return rows->affected();
}

// The row with the given key values (in key order), or nullopt.
template <class E, Database Db, class... Keys>
asio::awaitable<Result<std::optional<typename E::Model>>> find_by_id(Db& db, Keys... keys) {
    const auto st = find_by_id_statement<E>(keys...);
    co_return co_await detail::query_read(db, st.sql, st.params, &detail::read_first<E>);
}

// Reads that do not wait on each other, sent in one pipeline: one round trip
// for all of them instead of one each. Each answer is what the statement alone
// would have answered: a statement skipped because an earlier one of the
// pipeline failed (or whose connection was lost) runs again, alone, when its
// answer is taken, so a caller that stops at the first failure sends no more
// than it did one statement at a time.
//
//   tolvane_db::Reads reads;
//   const auto track = reads.add(sql_a, params_a);
//   const auto laps = reads.add(sql_b, params_b);
//   co_await reads.run(pool);
//   auto rows = co_await reads.take(track);   // Result<QueryResult>
class Reads {
public:
    std::size_t add(std::string sql, platform::pg::Params params = {}) {
        statements_.push_back(Statement{std::move(sql), std::move(params)});
        return statements_.size() - 1;
    }
    std::size_t size() const { return statements_.size(); }

    asio::awaitable<void> run(platform::pg::Pool& pool) {
        pool_ = &pool;
        answers_.clear();
        auto lease = co_await pool.acquire();
        if (!lease) {
            for (std::size_t i = 0; i < statements_.size(); ++i) answers_.push_back(platform::unexpected(lease.error()));
            first_failed_ = 0;
            co_return;
        }
        platform::pg::Pipeline pipeline;
        for (const auto& st : statements_) pipeline.add(st.sql, st.params);
        answers_ = co_await (*lease)->run(pipeline);
        first_failed_ = answers_.size();
        for (std::size_t i = 0; i < answers_.size(); ++i) {
            if (!answers_[i]) {
                first_failed_ = i;
                break;
            }
        }
    }

    // The answer of statement `i` (taken once).
    asio::awaitable<Result<platform::pg::QueryResult>> take(std::size_t i) {
        const bool alone_again = i > first_failed_ || (!answers_[i] && answers_[i].error().connection_lost);
        if (alone_again) co_return co_await pool_->query(statements_[i].sql, statements_[i].params);
        co_return std::move(answers_[i]);
    }

private:
    std::vector<Statement> statements_;
    std::vector<Result<platform::pg::QueryResult>> answers_;
    std::size_t first_failed_ = 0;
    platform::pg::Pool* pool_ = nullptr;
};

// The rows of an answer read as entity rows (select_all's reading).
template <class E>
Result<std::vector<typename E::Model>> models(const Result<platform::pg::QueryResult>& rows) {
    if (!rows) return platform::unexpected(rows.error());
    return detail::read_all<E>(*rows);
}

// As models, the first row or nullopt (find_by_id's reading).
template <class E>
Result<std::optional<typename E::Model>> first_model(const Result<platform::pg::QueryResult>& rows) {
    if (!rows) return platform::unexpected(rows.error());
    return detail::read_first<E>(*rows);
}

// SELECT <all columns> FROM <table> followed by `tail`, a fixed clause of the
// program (WHERE / ORDER BY / LIMIT with $n placeholders for `params`).
template <class E, Database Db>
asio::awaitable<Result<std::vector<typename E::Model>>> select_all(Db& db, std::string_view tail = {},
                                                                   const platform::pg::Params& params = {}) {
    const auto sql = detail::select_sql<E>(tail);
    co_return co_await detail::query_read(db, sql, params, &detail::read_all<E>);
}

// As select_all, the first row or nullopt.
template <class E, Database Db>
asio::awaitable<Result<std::optional<typename E::Model>>> select_one(Db& db, std::string_view tail = {},
                                                                     const platform::pg::Params& params = {}) {
    const auto sql = detail::select_sql<E>(tail);
    co_return co_await detail::query_read(db, sql, params, &detail::read_first<E>);
}

}  // namespace tolvane_db
