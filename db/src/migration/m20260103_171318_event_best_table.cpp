#include "migration/m20260103_171318_event_best_table.h"

#include "migration/steps.h"

namespace tolvane_db::migration::m20260103_171318_event_best_table {

using namespace steps;
using schema::add_column;
using schema::drop_column;

asio::awaitable<Result<Unit>> Migration::up(SchemaManager& manager) const {
    schema::TableSpec event_best;
    event_best.name = "event_best";
    event_best.if_not_exists = true;
    event_best.columns = {not_null("event", "bigint"), not_null("sector", "smallint"), not_null("lap", "smallint"),
                          not_null("driver", "smallint")};
    event_best.primary_key = {"event", "sector"};
    event_best.foreign_keys = {cascade({"event"}, "events", {"id"}),
                               cascade({"event", "lap", "driver"}, "laps", {"event_id", "lap", "driver_id"})};
    const std::vector<std::string> events = {drop_column("best_time_lap"), drop_column("best_time_driver_id"),
                                             drop_column("best_sector_laps"), drop_column("best_sector_driver_ids")};

    auto created = co_await manager.create_table(event_best);
    if (!created) co_return created;
    co_return co_await manager.alter_table("events", events);
}

asio::awaitable<Result<Unit>> Migration::down(SchemaManager& manager) const {
    auto exists = co_await manager.has_table("event_best");
    if (!exists) co_return platform::unexpected(std::move(exists).error());
    if (*exists) {
        auto dropped = co_await manager.drop_table("event_best");
        if (!dropped) co_return dropped;
    }
    const std::vector<std::string> events = {
        add_column(nullable("best_time_lap", "smallint")), add_column(nullable("best_time_driver_id", "smallint")),
        add_column(nullable("best_sector_laps", "smallint[]")),
        add_column(nullable("best_sector_driver_ids", "smallint[]"))};
    co_return co_await manager.alter_table("events", events);
}

}  // namespace tolvane_db::migration::m20260103_171318_event_best_table
