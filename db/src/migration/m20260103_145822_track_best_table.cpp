#include "migration/m20260103_145822_track_best_table.h"

#include "migration/steps.h"

namespace tolvane_db::migration::m20260103_145822_track_best_table {

using namespace steps;
using schema::add_column;
using schema::drop_column;

asio::awaitable<Result<Unit>> Migration::up(SchemaManager& manager) const {
    schema::TableSpec track_best;
    track_best.name = "track_best";
    track_best.if_not_exists = true;
    track_best.columns = {not_null("track", "smallint"), not_null("sector", "smallint"), not_null("event", "bigint"),
                          not_null("lap", "smallint"), not_null("driver", "smallint")};
    track_best.primary_key = {"track", "sector"};
    track_best.foreign_keys = {cascade({"track"}, "tracks", {"id"}),
                               cascade({"event", "lap", "driver"}, "laps", {"event_id", "lap", "driver_id"})};
    const std::vector<std::string> tracks = {
        drop_column("best_time_event_id"),    drop_column("best_time_lap"),    drop_column("best_time_driver_id"),
        drop_column("best_sector_event_ids"), drop_column("best_sector_laps"), drop_column("best_sector_driver_ids")};

    auto created = co_await manager.create_table(track_best);
    if (!created) co_return created;
    co_return co_await manager.alter_table("tracks", tracks);
}

asio::awaitable<Result<Unit>> Migration::down(SchemaManager& manager) const {
    auto exists = co_await manager.has_table("track_best");
    if (!exists) co_return platform::unexpected(std::move(exists).error());
    if (*exists) {
        auto dropped = co_await manager.drop_table("track_best");
        if (!dropped) co_return dropped;
    }
    const std::vector<std::string> tracks = {
        add_column(nullable("best_time_event_id", "bigint")),
        add_column(nullable("best_time_lap", "smallint")),
        add_column(nullable("best_time_driver_id", "smallint")),
        add_column(nullable("best_sector_event_ids", "bigint[]")),
        add_column(nullable("best_sector_laps", "smallint[]")),
        add_column(nullable("best_sector_driver_ids", "smallint[]"))};
    co_return co_await manager.alter_table("tracks", tracks);
}

}  // namespace tolvane_db::migration::m20260103_145822_track_best_table
