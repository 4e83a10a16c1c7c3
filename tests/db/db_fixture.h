// A fresh database per test, a pool on it, and the start-up steps of the server
// (schema creation, then migrations) as the tests drive them.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "db/src/migration/migrator.h"
#include "platform/pg/pg.h"
#include "db/src/schema/sync.h"
#include "tests/support/test_db.h"

namespace db_test {

namespace asio = boost::asio;
namespace pg = platform::pg;
using Rows = std::vector<std::vector<std::string>>;

// The outcome of one start: schema creation, then (when it succeeded) the migrations.
struct Startup {
    tolvane_db::Result<tolvane_db::Unit> schema;
    std::optional<tolvane_db::Result<tolvane_db::Unit>> migrations;
};

class DbTest : public ::testing::Test {
protected:
    void SetUp() override {
        db_ = test_support::create_database("tolvane_db_test");
        auto pool = run(pg::Pool::open(io_.get_executor(), test_support::database_uri(db_)));
        ASSERT_TRUE(pool) << pool.error().message;
        pool_ = *pool;
    }

    // Runs one coroutine on the test's io_context to its end.
    template <class T>
    T run(asio::awaitable<T> task) {
        std::optional<T> out;
        std::exception_ptr failure;
        asio::co_spawn(io_, std::move(task), [&](std::exception_ptr e, T v) {
            failure = e;
            if (!e) out.emplace(std::move(v));
        });
        io_.restart();
        io_.run();
        if (failure) std::rethrow_exception(failure);
        return std::move(*out);
    }

    // What the server does at start-up before it loads the race context.
    Startup start() {
        Startup s{run(tolvane_db::sync_schema(*pool_, "tolvane_db::*")), std::nullopt};
        if (s.schema) s.migrations = run(tolvane_db::migration::Migrator::up(*pool_));
        return s;
    }

    Rows sql(std::string_view statements) { return test_support::sql(db_, statements); }

    // Applied versions, in name order.
    std::vector<std::string> recorded() {
        std::vector<std::string> out;
        for (auto& row : sql("SELECT version FROM seaql_migrations ORDER BY version")) out.push_back(row[0]);
        return out;
    }

    bool has_table(std::string_view name) {
        return sql(fmt::format("SELECT to_regclass('public.{}') IS NOT NULL", name))[0][0] == "t";
    }

    std::string db_;
    asio::io_context io_;
    pg::PoolHandle pool_;
};

// The names of the migration list, in list order.
inline std::vector<std::string> migration_names() {
    std::vector<std::string> out;
    for (const auto& m : tolvane_db::migration::Migrator::migrations()) out.emplace_back(m->name());
    return out;
}

// The columns of every table, one line each: table.column type [NOT NULL] [IDENTITY] [DEFAULT x].
inline constexpr std::string_view kColumnsSql = R"(
SELECT c.relname || '.' || a.attname || ' ' || format_type(a.atttypid, a.atttypmod)
       || CASE WHEN a.attnotnull THEN ' NOT NULL' ELSE '' END
       || CASE a.attidentity WHEN 'd' THEN ' IDENTITY' WHEN 'a' THEN ' ALWAYS IDENTITY' ELSE '' END
       || COALESCE(' DEFAULT ' || pg_get_expr(d.adbin, d.adrelid), '')
FROM pg_attribute a
JOIN pg_class c ON c.oid = a.attrelid
JOIN pg_namespace n ON n.oid = c.relnamespace
LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum
WHERE n.nspname = 'public' AND c.relkind = 'r' AND a.attnum > 0 AND NOT a.attisdropped
ORDER BY c.relname, a.attnum)";

// Every constraint, one line each: table name definition.
inline constexpr std::string_view kConstraintsSql = R"(
SELECT c.relname || ' ' || con.conname || ' ' || pg_get_constraintdef(con.oid)
FROM pg_constraint con
JOIN pg_class c ON c.oid = con.conrelid
JOIN pg_namespace n ON n.oid = c.relnamespace
WHERE n.nspname = 'public'
ORDER BY c.relname, con.conname)";

inline std::vector<std::string> column_of(const Rows& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.at(0));
    return out;
}

// Lines of `all` that start with `table` followed by '.' or ' '.
inline std::vector<std::string> of_table(const std::vector<std::string>& all, std::string_view table) {
    std::vector<std::string> out;
    for (const auto& line : all) {
        if (line.size() > table.size() && line.compare(0, table.size(), table) == 0 &&
            (line[table.size()] == '.' || line[table.size()] == ' ')) {
            out.push_back(line);
        }
    }
    return out;
}

}  // namespace db_test
