#include "migration/m20260103_174706_driver_best_table.h"

#include "migration/steps.h"

namespace tolvane_db::migration::m20260103_174706_driver_best_table {

using namespace steps;

asio::awaitable<Result<Unit>> Migration::up(SchemaManager& manager) const {
    schema::TableSpec driver_best;
    driver_best.name = "driver_best";
    driver_best.if_not_exists = true;
    driver_best.columns = {not_null("track", "smallint"), not_null("sector", "smallint"),
                           not_null("driver", "smallint"), not_null("event", "bigint"), not_null("lap", "smallint")};
    driver_best.primary_key = {"track", "sector", "driver"};
    driver_best.foreign_keys = {cascade({"driver"}, "drivers", {"id"}), cascade({"track"}, "tracks", {"id"}),
                                cascade({"event", "lap", "driver"}, "laps", {"event_id", "lap", "driver_id"})};
    co_return co_await manager.create_table(driver_best);
}

asio::awaitable<Result<Unit>> Migration::down(SchemaManager& manager) const {
    auto exists = co_await manager.has_table("driver_best");
    if (!exists) co_return platform::unexpected(std::move(exists).error());
    if (!*exists) co_return Unit{};
    co_return co_await manager.drop_table("driver_best");
}

}  // namespace tolvane_db::migration::m20260103_174706_driver_best_table
