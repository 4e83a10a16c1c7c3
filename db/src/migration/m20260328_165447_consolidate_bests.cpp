#include "migration/m20260328_165447_consolidate_bests.h"

#include "migration/steps.h"

namespace tolvane_db::migration::m20260328_165447_consolidate_bests {

using namespace steps;

asio::awaitable<Result<Unit>> Migration::up(SchemaManager& manager) const {
    const schema::EnumTypeSpec record_type{"record_type", {"track", "event", "driver", "car"}};
    schema::TableSpec best_records;
    best_records.name = "best_records";
    best_records.if_not_exists = true;
    best_records.columns = {not_null("track", "smallint"),   not_null("sector", "smallint"),
                            not_null("driver", "smallint"),  not_null("car", "smallint"),
                            not_null("speed", "smallint"),   not_null("record_type", quote_ident("record_type")),
                            not_null("event", "bigint"),     not_null("lap", "smallint"),
                            not_null("time", "integer")};
    best_records.primary_key = {"track", "sector", "driver", "car", "speed", "event"};
    best_records.foreign_keys = {cascade({"track"}, "tracks", {"id"}),
                                 cascade({"event", "lap", "driver"}, "laps", {"event_id", "lap", "driver_id"}),
                                 cascade({"car"}, "cars", {"id"})};

    // No IF NOT EXISTS form: an existing type fails the migration here.
    auto typed = co_await manager.create_type(record_type);
    if (!typed) co_return typed;
    co_return co_await manager.create_table(best_records);
}

asio::awaitable<Result<Unit>> Migration::down(SchemaManager& manager) const {
    // The type stays.
    co_return co_await manager.drop_table("best_records");
}

}  // namespace tolvane_db::migration::m20260328_165447_consolidate_bests
