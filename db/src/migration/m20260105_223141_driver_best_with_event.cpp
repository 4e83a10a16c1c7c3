#include "migration/m20260105_223141_driver_best_with_event.h"

namespace tolvane_db::migration::m20260105_223141_driver_best_with_event {

asio::awaitable<Result<Unit>> Migration::up(SchemaManager& manager) const {
    co_return co_await manager.execute(
        "ALTER TABLE driver_best DROP CONSTRAINT driver_best_pkey;"
        "ALTER TABLE driver_best ADD CONSTRAINT driver_best_pkey PRIMARY KEY (track, sector, driver, event);");
}

asio::awaitable<Result<Unit>> Migration::down(SchemaManager& manager) const {
    co_return co_await manager.execute(
        "ALTER TABLE driver_best DROP CONSTRAINT driver_best_pkey;"
        "ALTER TABLE driver_best ADD CONSTRAINT driver_best_pkey PRIMARY KEY (track, sector, driver);");
}

}  // namespace tolvane_db::migration::m20260105_223141_driver_best_with_event
