/*
 * Brings the tables of the current PostgreSQL schema up to the registered entity definitions, only
 * ever adding. The selected definitions are sorted by their foreign keys, the catalogue is read
 * once into an `Existing` snapshot, and the difference between the two becomes a list of SQL
 * statements. The whole list is built before the first statement runs. It then runs either inside
 * one transaction that also records the migrations, when no selected table exists yet and no
 * entity was left out, or statement by statement on the given connection.
 */
#include "db/src/schema/sync.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "db/src/migration/migrator.h"
#include "db/src/schema/registry.h"

namespace tolvane_db {
namespace {

namespace pg = platform::pg;
namespace asio = boost::asio;
using schema::TableSchema;

// Used only to decide whether the selection covers all entities; a registry entry outside this
// prefix, such as the bookkeeping table, may be left out without making the selection partial.
constexpr std::string_view kEntityPrefix = "tolvane_db::entity::";

// What the current schema already holds.
struct Existing {
    // `columns` and `ref_columns` pair up by position, so their order is part of the key's
    // identity when it is compared.
    struct ForeignKey {
        std::string name;
        std::string table;
        std::vector<std::string> columns;
        std::string ref_table;
        std::vector<std::string> ref_columns;
    };
    std::set<std::string> tables;
    std::map<std::string, std::set<std::string>> columns;
    std::vector<ForeignKey> foreign_keys;
    // Labels are kept in their sort order, because the comparison with a wanted type is an ordered
    // one.
    std::map<std::string, std::vector<std::string>> enum_types;
};

// Lists come back joined by the unit separator, which no identifier holds.
std::vector<std::string> split(const std::string& joined) {
    std::vector<std::string> out;
    if (joined.empty()) return out;
    std::size_t start = 0;
    for (;;) {
        auto pos = joined.find('\x1f', start);
        // On the last piece `pos` is npos, and substr cuts the oversized length to what is left:
        // "a\x1fb" gives "a", then "b".
        out.push_back(joined.substr(start, pos - start));
        if (pos == std::string::npos) break;
        start = pos + 1;
    }
    return out;
}

// relkind 'r' and 'p' are ordinary and partitioned tables, so a view of the same name does not
// count as the table.
constexpr std::string_view kTablesSql =
    "SELECT c.relname::text FROM pg_catalog.pg_class c"
    " JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
    " WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p')";

// System columns have an attnum below 1, and a dropped column keeps its catalogue row; both must
// be filtered out or a missing column would look present.
constexpr std::string_view kColumnsSql =
    "SELECT c.relname::text, a.attname::text FROM pg_catalog.pg_attribute a"
    " JOIN pg_catalog.pg_class c ON c.oid = a.attrelid"
    " JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
    " WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p') AND a.attnum > 0 AND NOT a.attisdropped";

// WITH ORDINALITY keeps both column lists in the key's own order, so the n-th referencing column
// still matches the n-th referenced one.
constexpr std::string_view kForeignKeysSql =
    "SELECT con.conname::text, cl.relname::text, rcl.relname::text,"
    " array_to_string(ARRAY(SELECT a.attname::text FROM unnest(con.conkey) WITH ORDINALITY AS k(attnum, ord)"
    "   JOIN pg_catalog.pg_attribute a ON a.attrelid = con.conrelid AND a.attnum = k.attnum ORDER BY k.ord), chr(31)),"
    " array_to_string(ARRAY(SELECT a.attname::text FROM unnest(con.confkey) WITH ORDINALITY AS k(attnum, ord)"
    "   JOIN pg_catalog.pg_attribute a ON a.attrelid = con.confrelid AND a.attnum = k.attnum ORDER BY k.ord), chr(31))"
    " FROM pg_catalog.pg_constraint con"
    " JOIN pg_catalog.pg_class cl ON cl.oid = con.conrelid"
    " JOIN pg_catalog.pg_namespace n ON n.oid = cl.relnamespace"
    " JOIN pg_catalog.pg_class rcl ON rcl.oid = con.confrelid"
    " WHERE con.contype = 'f' AND n.nspname = current_schema()";

constexpr std::string_view kEnumTypesSql =
    "SELECT t.typname::text,"
    " array_to_string(ARRAY(SELECT e.enumlabel::text FROM pg_catalog.pg_enum e WHERE e.enumtypid = t.oid"
    "   ORDER BY e.enumsortorder), chr(31))"
    " FROM pg_catalog.pg_type t JOIN pg_catalog.pg_namespace n ON n.oid = t.typnamespace"
    " WHERE t.typtype = 'e' AND n.nspname = current_schema()";

// Runs a catalogue query and hands each row's text columns to `take`.
template <class F>
asio::awaitable<Result<Unit>> read_catalog(pg::Connection& conn, std::string_view sql, int columns, F take) {
    auto rows = co_await conn.query(sql);
    if (!rows) co_return platform::unexpected(std::move(rows).error());
    for (auto row : *rows) {
        std::vector<std::string> values;
        for (int i = 0; i < columns; ++i) {
            auto v = row.template get_opt<std::string>(i);
            if (!v) co_return platform::unexpected(std::move(v).error());
            // A NULL becomes an empty string, so `take` can index every requested position.
            values.push_back(v->value_or(std::string()));
        }
        take(values);
    }
    co_return Unit{};
}

asio::awaitable<Result<Existing>> discover(pg::Connection& conn) {
    Existing e;
    auto r = co_await read_catalog(conn, kTablesSql, 1, [&](auto& v) { e.tables.insert(v[0]); });
    if (!r) co_return platform::unexpected(std::move(r).error());
    r = co_await read_catalog(conn, kColumnsSql, 2, [&](auto& v) { e.columns[v[0]].insert(v[1]); });
    if (!r) co_return platform::unexpected(std::move(r).error());
    r = co_await read_catalog(conn, kForeignKeysSql, 5, [&](auto& v) {
        // The query returns the referenced table third, before both column lists, hence v[2] after
        // v[3].
        e.foreign_keys.push_back({v[0], v[1], split(v[3]), v[2], split(v[4])});
    });
    if (!r) co_return platform::unexpected(std::move(r).error());
    r = co_await read_catalog(conn, kEnumTypesSql, 2, [&](auto& v) { e.enum_types[v[0]] = split(v[1]); });
    if (!r) co_return platform::unexpected(std::move(r).error());
    co_return e;
}

// Every table after the tables its foreign keys reference; a table caught in
// a cycle goes to the end, in walk order.
std::vector<TableSchema> in_dependency_order(std::vector<TableSchema> walk) {
    std::set<std::string> selected;
    for (const auto& s : walk) selected.insert(s.table.name);
    std::vector<TableSchema> ordered;
    std::set<std::string> placed;
    while (!walk.empty()) {
        // The search restarts at the front each round, so among tables that are ready the walk
        // order decides. With a walk of a, b where a references b, b is placed first and a
        // follows.
        auto ready = std::find_if(walk.begin(), walk.end(), [&](const TableSchema& s) {
            return std::all_of(s.table.foreign_keys.begin(), s.table.foreign_keys.end(), [&](const auto& fk) {
                // A self-reference or a reference to a table outside the selection never holds a
                // table back; otherwise it would wait for something that is never placed.
                return fk.ref_table == s.table.name || !selected.count(fk.ref_table) || placed.count(fk.ref_table);
            });
        });
        // Nothing left can be placed: the rest is in a cycle or depends on one. The break is
        // needed because moving the elements out does not shorten `walk`.
        if (ready == walk.end()) {
            for (auto& s : walk) ordered.push_back(std::move(s));
            break;
        }
        // The name must be copied before the next line moves the table away.
        placed.insert(ready->table.name);
        ordered.push_back(std::move(*ready));
        walk.erase(ready);
    }
    return ordered;
}

bool has_foreign_key(const Existing& e, const std::string& table, const schema::ForeignKeySpec& fk) {
    return std::any_of(e.foreign_keys.begin(), e.foreign_keys.end(), [&](const Existing::ForeignKey& k) {
        if (k.table != table) return false;
        // An equal name on the same table is enough, whatever its columns. Failing that, the same
        // columns and target count under any name, so a key created without the registered name is
        // not added twice.
        if (fk.name && k.name == *fk.name) return true;
        return k.columns == fk.columns && k.ref_table == fk.ref_table && k.ref_columns == fk.ref_columns;
    });
}

// The statements that create or complete one table, given what exists; the
// enumeration types it creates are noted in `e`.
std::vector<std::string> statements_for(const TableSchema& s, Existing& e) {
    std::vector<std::string> out;
    for (const auto& type : s.enum_types) {
        auto found = e.enum_types.find(type.name);
        if (found != e.enum_types.end() && found->second == type.values) continue;
        out.push_back(schema::create_type_sql(type));
        // Noted at once, so a later table using the same type does not create it again.
        e.enum_types[type.name] = type.values;
    }
    const auto& t = s.table;
    if (!e.tables.count(t.name)) {
        out.push_back(schema::create_table_sql(t));
    } else {
        const auto& have = e.columns[t.name];
        for (const auto& c : t.columns) {
            if (have.count(c.name)) continue;
            // Type and NOT NULL only: no default, no key, no identity.
            schema::ColumnSpec added{c.name, c.type, c.not_null, false, false, std::nullopt};
            const std::vector<std::string> alteration = {schema::add_column(added)};
            out.push_back(schema::alter_table_sql(t.name, alteration));
        }
        for (const auto& fk : t.foreign_keys) {
            if (has_foreign_key(e, t.name, fk)) continue;
            const std::vector<std::string> alteration = {schema::add_foreign_key(fk)};
            out.push_back(schema::alter_table_sql(t.name, alteration));
        }
    }
    // Indexes come last since they need the table and its columns, and they are issued for
    // existing tables too.
    for (const auto& index : s.create_indexes) out.push_back(index);
    return out;
}

// Stops at the first error and opens no transaction itself; a later sync reads the catalogue again
// and continues from what is there.
asio::awaitable<Result<Unit>> run_each(pg::Connection& conn, const std::vector<std::string>& statements) {
    for (const auto& sql : statements) {
        auto r = co_await conn.execute_script(sql);
        if (!r) co_return r;
    }
    co_return Unit{};
}

// A database without any entity table: the whole schema and the migration
// records in one transaction, so an interrupted first start leaves nothing half made.
asio::awaitable<Result<Unit>> create_fresh(pg::Connection& conn, const std::vector<std::string>& statements) {
    auto begun = co_await conn.execute_script("BEGIN");
    if (!begun) co_return begun;
    auto r = co_await run_each(conn, statements);
    // Must use the same connection to belong to the transaction. Without these rows the migration
    // runner would treat every migration as pending on a schema that is already complete.
    if (r) r = co_await migration::record_all_applied(conn);
    if (r) r = co_await conn.execute_script("COMMIT");
    // The rollback's own result is dropped so that the caller gets the error that caused it.
    if (!r) (void)co_await conn.execute_script("ROLLBACK");
    co_return r;
}

}  // namespace

asio::awaitable<Result<Unit>> sync_schema(pg::Connection& conn, std::string_view pattern) {
    std::string_view prefix = pattern;
    // Matching is by prefix with or without the star; an empty pattern or a lone "*" selects every
    // entry.
    if (!prefix.empty() && prefix.back() == '*') prefix.remove_suffix(1);

    std::vector<TableSchema> walk;
    bool all_entities = true;
    for (const auto& entry : schema::registry()) {
        const bool selected = entry.module_path.starts_with(prefix);
        if (selected) walk.push_back(entry.schema(schema::DatabaseKind::Postgres));
        if (!selected && entry.module_path.starts_with(kEntityPrefix)) all_entities = false;
    }
    const auto ordered = in_dependency_order(std::move(walk));

    auto existing = co_await discover(conn);
    if (!existing) co_return platform::unexpected(std::move(existing).error());
    // A partial selection is never fresh, because the fresh path records all migrations as
    // applied, including those for tables not created here.
    const bool fresh = all_entities && !ordered.empty() &&
                       std::none_of(ordered.begin(), ordered.end(),
                                    [&](const TableSchema& s) { return existing->tables.count(s.table.name) > 0; });

    std::vector<std::string> statements;
    for (const auto& s : ordered) {
        auto more = statements_for(s, *existing);
        statements.insert(statements.end(), more.begin(), more.end());
    }
    if (fresh) co_return co_await create_fresh(conn, statements);
    co_return co_await run_each(conn, statements);
}

// `pattern` is read after the wait for a connection, so its text must outlive that wait. The lease
// stays in this coroutine until the sync ends, keeping all statements on one connection.
asio::awaitable<Result<Unit>> sync_schema(pg::Pool& pool, std::string_view pattern) {
    auto lease = co_await pool.acquire();
    if (!lease) co_return platform::unexpected(std::move(lease).error());
    co_return co_await sync_schema(**lease, pattern);
}

}  // namespace tolvane_db
