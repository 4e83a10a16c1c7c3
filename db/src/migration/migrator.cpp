/*
 * Applies the listed migrations in order and keeps a bookkeeping table of those done. Migrator::up
 * first reads the recorded versions, stops if one of them is not in the list, and then gives each
 * unrecorded migration its own transaction. Inside it, apply_one runs the steps through
 * SchemaManager and adds the row. A failure ends the run, but migrations finished before it stay
 * applied, so the next call continues from there. record_all_applied writes the rows without
 * running a plan.
 */
#include "db/src/migration/migrator.h"

#include <algorithm>
#include <chrono>
#include <functional>

#include "db/src/migration/list.h"

namespace tolvane_db::migration {

namespace pg = platform::pg;

schema::TableSpec bookkeeping_table() {
    schema::TableSpec t;
    t.name = std::string(kBookkeepingTable);
    // Lets both Migrator::up and record_all_applied create the table on every call.
    t.if_not_exists = true;
    // version has to be unique: record_all_applied names it in ON CONFLICT, which PostgreSQL
    // accepts only for a column with a unique or primary key.
    t.columns = {{"version", "varchar", true, false, true, std::nullopt},
                 {"applied_at", "bigint", true, false, false, std::nullopt}};
    return t;
}

// ---------------------------------------------------------------------------
// Schema manager.

asio::awaitable<Result<Unit>> SchemaManager::execute(std::string_view sql) {
    co_return co_await conn_.execute_script(sql);
}

// Runs the steps one after another on the same connection and stops at the first error. It undoes
// nothing itself; that is left to the transaction the caller holds.
asio::awaitable<Result<Unit>> SchemaManager::run(Steps steps) {
    for (const auto& step : steps) {
        // The table is looked up when the step's turn comes, so the check sees what earlier steps
        // of the same plan created or dropped.
        if (step.only_if_table) {
            auto exists = co_await has_table(*step.only_if_table);
            if (!exists) co_return platform::unexpected(std::move(exists).error());
            if (!*exists) continue;
        }
        auto r = co_await execute(step.sql);
        if (!r) co_return r;
    }
    co_return Unit{};
}

asio::awaitable<Result<Unit>> SchemaManager::create_table(const schema::TableSpec& table) {
    co_return co_await execute(schema::create_table_sql(table));
}

asio::awaitable<Result<Unit>> SchemaManager::alter_table(std::string_view table,
                                                        const std::vector<std::string>& alterations) {
    co_return co_await execute(schema::alter_table_sql(table, alterations));
}

asio::awaitable<Result<Unit>> SchemaManager::drop_table(std::string_view table, bool if_exists, bool cascade) {
    co_return co_await execute(schema::drop_table_sql(table, if_exists, cascade));
}

asio::awaitable<Result<bool>> SchemaManager::has_table(std::string_view table) {
    const pg::Params params{std::string(table)};
    // Counts ordinary ('r') and partitioned ('p') tables of the current schema only; a view or a
    // table of that name in another schema gives false.
    auto rows = co_await conn_.query(
        "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
        " WHERE n.nspname = current_schema() AND c.relname = $1 AND c.relkind IN ('r', 'p'))",
        params);
    if (!rows) co_return platform::unexpected(std::move(rows).error());
    if (rows->empty()) co_return false;
    co_return (*rows)[0].get<bool>(0);
}

asio::awaitable<Result<Unit>> SchemaManager::create_type(const schema::EnumTypeSpec& type) {
    co_return co_await execute(schema::create_type_sql(type));
}

// ---------------------------------------------------------------------------
// The list.

std::vector<std::unique_ptr<MigrationTrait>> Migrator::migrations() {
    std::vector<std::unique_ptr<MigrationTrait>> list;
// Appending in macro order makes the vector's order the order of application.
#define TOLVANE_DB_LIST_MIGRATION(module) list.push_back(std::make_unique<module::Migration>());
    TOLVANE_DB_MIGRATIONS(TOLVANE_DB_LIST_MIGRATION)
#undef TOLVANE_DB_LIST_MIGRATION
    return list;
}

// ---------------------------------------------------------------------------
// The runner.

namespace {

const std::string kInsertRecord = "INSERT INTO " + quote_ident(kBookkeepingTable) + " (" + quote_ident("version") +
                                  ", " + quote_ident("applied_at") + ") VALUES ($1, $2)";

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

asio::awaitable<Result<Unit>> create_bookkeeping(pg::Connection& conn) {
    co_return co_await conn.execute_script(schema::create_table_sql(bookkeeping_table()));
}

// `up` and the bookkeeping row, on the migration's own transaction.
asio::awaitable<Result<Unit>> apply_one(pg::Connection& conn, const MigrationTrait& migration) {
    SchemaManager manager(conn);
    auto applied = co_await migration.up(manager);
    if (!applied) co_return applied;
    // The row is written after the steps and on the same connection, so a version is never
    // recorded for steps that failed. An error from the insert is returned as well, which fails
    // the whole migration.
    const pg::Params params{std::string(migration.name()), now_seconds()};
    auto recorded = co_await conn.query(kInsertRecord, params);
    if (!recorded) co_return platform::unexpected(std::move(recorded).error());
    co_return Unit{};
}

}  // namespace

// steps limits how many migrations this call applies; without it, all that are pending run.
// Already recorded ones do not count: with the first 5 recorded and steps = 2, the 6th and 7th
// run. With 0 nothing is applied, but the table is still created and the recorded versions are
// still checked.
asio::awaitable<Result<Unit>> Migrator::up(pg::Pool& pool, std::optional<std::uint32_t> steps) {
    const auto list = migrations();

    std::vector<std::string> recorded;
    {
        // The lease lives only in this block, so this function does not hold one connection while
        // the transactions below ask the pool for another.
        auto lease = co_await pool.acquire();
        if (!lease) co_return platform::unexpected(std::move(lease).error());
        auto created = co_await create_bookkeeping(**lease);
        if (!created) co_return created;
        const std::string select = "SELECT " + quote_ident("version") + " FROM " + quote_ident(kBookkeepingTable) +
                                   " ORDER BY " + quote_ident("version");
        auto rows = co_await (*lease)->query(select);
        if (!rows) co_return platform::unexpected(std::move(rows).error());
        for (auto row : *rows) {
            auto v = row.get<std::string>(0);
            if (!v) co_return platform::unexpected(std::move(v).error());
            recorded.push_back(std::move(*v));
        }
    }

    auto known = [&](std::string_view version) {
        return std::any_of(list.begin(), list.end(), [&](const auto& m) { return m->name() == version; });
    };
    // Checked before the first migration runs, so an unknown version leaves the schema untouched.
    for (const auto& version : recorded) {
        if (!known(version)) {
            co_return platform::unexpected(client_error(fmt::format(
                "Migration file of version '{}' is missing, this migration has been applied but its file is missing",
                version)));
        }
    }

    std::uint32_t applied = 0;
    for (const auto& migration : list) {
        if (steps && applied >= *steps) break;
        // Matches by name, not position: if the first and third are recorded, the second is still
        // applied, after the third.
        if (std::find(recorded.begin(), recorded.end(), migration->name()) != recorded.end()) continue;
        const MigrationTrait& m = *migration;
        // Capturing m by reference works because list owns the migration and outlives the awaited
        // transaction.
        std::function<asio::awaitable<Result<Unit>>(pg::Connection&)> body = [&m](pg::Connection& conn) {
            return apply_one(conn, m);
        };
        auto r = co_await pg::transaction<Unit>(pool, body);
        if (!r) co_return r;
        ++applied;
    }
    co_return Unit{};
}

// Marks every listed migration as done without running it, which holds true only for a schema that
// already has all their changes. Existing rows keep their applied_at, and the new ones share a
// single time. No transaction is opened here, so after an error the rows already written stay
// unless the caller's own transaction covers them.
asio::awaitable<Result<Unit>> record_all_applied(pg::Connection& conn) {
    auto created = co_await create_bookkeeping(conn);
    if (!created) co_return created;
    const std::string sql = kInsertRecord + " ON CONFLICT (" + quote_ident("version") + ") DO NOTHING";
    const auto now = now_seconds();
    for (const auto& migration : Migrator::migrations()) {
        const pg::Params params{std::string(migration->name()), now};
        auto r = co_await conn.query(sql, params);
        if (!r) co_return platform::unexpected(std::move(r).error());
    }
    co_return Unit{};
}

}  // namespace tolvane_db::migration
