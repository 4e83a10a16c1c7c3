// The migrations, in the order that counts. Each is the type `Migration` of
// the namespace its name gives, recorded as applied under that name, and its
// source file of the same name defines its plan.
#pragma once

#include "db/src/migration/migrator.h"

// Expanded twice: below to declare the types and in Migrator::migrations() to build the run order,
// so one new entry serves both. Order matters because later plans change what earlier ones made:
// m20260105_223141_driver_best_with_event rekeys the table that m20260103_174706_driver_best_table
// creates. Renaming or removing an entry already recorded in a database makes Migrator::up stop
// with an error there.
#define TOLVANE_DB_MIGRATIONS(X)                   \
    X(m20260103_145822_track_best_table)           \
    X(m20260103_171318_event_best_table)           \
    X(m20260103_174706_driver_best_table)          \
    X(m20260105_223141_driver_best_with_event)     \
    X(m20260110_230420_seasons)                    \
    X(m20260120_215100_bests_time_column)          \
    X(m20260201_185614_car_data)                   \
    X(m20260201_193059_driver_car_event_big_int)   \
    X(m20260307_121933_car_speeds)                 \
    X(m20260308_200845_car_speed_event_best)       \
    X(m20260311_195556_track_on_event_best)        \
    X(m20260313_223750_track_length_i32)           \
    X(m20260318_130231_car_id_bests)               \
    X(m20260319_000620_track_sectors)              \
    X(m20260319_010328_car_short_name)             \
    X(m20260319_114303_add_car_number)             \
    X(m20260328_165447_consolidate_bests)

namespace tolvane_db::migration {

// The stringized name becomes the recorded version, so it cannot drift from the namespace. up and
// down each build a fresh plan and hand one half to SchemaManager::run, which takes the steps by
// value and so still owns them after the temporary plan is gone. plan() is only declared here; a
// listed name without a definition fails to link.
#define TOLVANE_DB_DECLARE_MIGRATION(module)                                                                 \
    namespace module {                                                                                       \
    struct Migration final : MigrationTrait {                                                                \
        std::string_view name() const override { return #module; }                                           \
        asio::awaitable<Result<Unit>> up(SchemaManager& manager) const override { return manager.run(plan().up); } \
        asio::awaitable<Result<Unit>> down(SchemaManager& manager) const override {                          \
            return manager.run(plan().down);                                                                 \
        }                                                                                                    \
        static Plan plan();                                                                                  \
    };                                                                                                       \
    }
TOLVANE_DB_MIGRATIONS(TOLVANE_DB_DECLARE_MIGRATION)
#undef TOLVANE_DB_DECLARE_MIGRATION

}  // namespace tolvane_db::migration
