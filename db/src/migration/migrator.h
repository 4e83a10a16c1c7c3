// Schema migrations: the ordered list, the schema manager each migration works
// through, and the runner that applies pending ones with the bookkeeping table
// `seaql_migrations` (`version` varchar primary key, `applied_at` bigint
// seconds), kept as databases already in use expect it.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/src/entity/core.h"
#include "platform/pg/pg.h"
#include "db/src/schema/builder.h"

namespace tolvane_db::migration {

namespace asio = boost::asio;

inline constexpr std::string_view kBookkeepingTable = "seaql_migrations";
// The runner's own registration; outside "tolvane_db::" on purpose.
inline constexpr std::string_view kBookkeepingModulePath = "migration_runner::seaql_migrations";

// The bookkeeping table, created IF NOT EXISTS.
schema::TableSpec bookkeeping_table();

// One step of a migration: a fixed SQL text of one or more statements, run
// only when the table `only_if_table` exists where one is named.
struct Step {
    Step(std::string sql, std::optional<std::string> only_if_table = std::nullopt)
        : sql(std::move(sql)), only_if_table(std::move(only_if_table)) {}

    std::string sql;
    std::optional<std::string> only_if_table;
};
using Steps = std::vector<Step>;

// What a migration does: the steps of `up` and those of `down`, each run in order.
struct Plan {
    Steps up;
    Steps down;
};

// The schema operations a migration uses, bound to the connection (in a
// transaction) the runner gives it. Each completes with the first database error.
class SchemaManager {
public:
    explicit SchemaManager(platform::pg::Connection& conn) : conn_(conn) {}

    asio::awaitable<Result<Unit>> create_table(const schema::TableSpec& table);
    // One ALTER TABLE with the alterations in order.
    asio::awaitable<Result<Unit>> alter_table(std::string_view table, const std::vector<std::string>& alterations);
    asio::awaitable<Result<Unit>> drop_table(std::string_view table, bool if_exists = false, bool cascade = false);
    // Whether a table (not a view) of that name exists in the current schema.
    asio::awaitable<Result<bool>> has_table(std::string_view table);
    asio::awaitable<Result<Unit>> create_type(const schema::EnumTypeSpec& type);
    // A fixed SQL text of one or more statements, run in order.
    asio::awaitable<Result<Unit>> execute(std::string_view sql);
    // A migration's steps in order; stops at the first error.
    asio::awaitable<Result<Unit>> run(Steps steps);

    platform::pg::Connection& connection() { return conn_; }

private:
    platform::pg::Connection& conn_;
};

class MigrationTrait {
public:
    virtual ~MigrationTrait() = default;
    // The key under which the migration is recorded as applied.
    virtual std::string_view name() const = 0;
    virtual asio::awaitable<Result<Unit>> up(SchemaManager& manager) const = 0;
    // Undoes `up`; the server never calls it.
    virtual asio::awaitable<Result<Unit>> down(SchemaManager& manager) const = 0;
};

struct Migrator {
    // All seventeen migrations, a new list per call, in the order that counts.
    static std::vector<std::unique_ptr<MigrationTrait>> migrations();

    // Applies the pending migrations in list order (at most `steps` of them), each
    // in its own transaction together with its bookkeeping row; stops at the
    // first failure, which is returned. A recorded version that the list does
    // not know fails the run before anything is applied.
    static asio::awaitable<Result<Unit>> up(platform::pg::Pool& pool,
                                            std::optional<std::uint32_t> steps = std::nullopt);
};

// Creates the bookkeeping table if missing and records every migration of the
// list as applied now (kept rows stay). For a database whose whole schema was
// just created from the entities.
asio::awaitable<Result<Unit>> record_all_applied(platform::pg::Connection& conn);

}  // namespace tolvane_db::migration
