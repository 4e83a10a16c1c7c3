// Creates event_best and drops the best-time columns of events.
#include "db/src/migration/steps.h"

namespace tolvane_db::migration::m20260103_171318_event_best_table {

// One row per event and sector. The column event serves two foreign keys, alone to events and
// together with lap and driver to laps, so the best lap must belong to the same event as the row.
Plan Migration::plan() {
    // The values in the dropped columns of events are not carried over, and down restores only the
    // columns, as nullable, because existing events have no value for them.
    return {
        .up = {create_if_missing("event_best",
                                 {not_null("event", "bigint"), not_null("sector", "smallint"),
                                  not_null("lap", "smallint"), not_null("driver", "smallint")},
                                 {"event", "sector"},
                                 {cascade({"event"}, "events", {"id"}),
                                  cascade({"event", "lap", "driver"}, "laps", {"event_id", "lap", "driver_id"})}),
               alter("events", drop_column("best_time_lap"), drop_column("best_time_driver_id"),
                     drop_column("best_sector_laps"), drop_column("best_sector_driver_ids"))},
        .down = {drop_if_present("event_best"),
                 alter("events", add_column(nullable("best_time_lap", "smallint")),
                       add_column(nullable("best_time_driver_id", "smallint")),
                       add_column(nullable("best_sector_laps", "smallint[]")),
                       add_column(nullable("best_sector_driver_ids", "smallint[]")))},
    };
}

}  // namespace tolvane_db::migration::m20260103_171318_event_best_table
