// Creates record_type and best_records; copies nothing.
#include "db/src/migration/steps.h"

namespace tolvane_db::migration::m20260328_165447_consolidate_bests {

Plan Migration::plan() {
    // No IF NOT EXISTS form for the type: an existing one fails the migration here. Down leaves the type.
    return {
        .up = {create(schema::EnumTypeSpec{"record_type", {"track", "event", "driver", "car"}}),
               create_if_missing("best_records",
                                 {not_null("track", "smallint"), not_null("sector", "smallint"),
                                  not_null("driver", "smallint"), not_null("car", "smallint"),
                                  not_null("speed", "smallint"), not_null("record_type", quote_ident("record_type")),
                                  not_null("event", "bigint"), not_null("lap", "smallint"),
                                  not_null("time", "integer")},
                                 {"track", "sector", "driver", "car", "speed", "event"},
                                 {cascade({"track"}, "tracks", {"id"}),
                                  cascade({"event", "lap", "driver"}, "laps", {"event_id", "lap", "driver_id"}),
                                  cascade({"car"}, "cars", {"id"})})},
        .down = {drop("best_records")},
    };
}

}  // namespace tolvane_db::migration::m20260328_165447_consolidate_bests
