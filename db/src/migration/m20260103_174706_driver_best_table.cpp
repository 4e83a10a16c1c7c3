// Creates driver_best.
#include "db/src/migration/steps.h"

namespace tolvane_db::migration::m20260103_174706_driver_best_table {

// The key starts out as track, sector and driver, so a driver has one best per track and sector
// across all events; event is a plain column until the next migration rekeys the table.
Plan Migration::plan() {
    // Down needs no other step, because up changes no existing table.
    return {
        .up = {create_if_missing("driver_best",
                                 {not_null("track", "smallint"), not_null("sector", "smallint"),
                                  not_null("driver", "smallint"), not_null("event", "bigint"),
                                  not_null("lap", "smallint")},
                                 {"track", "sector", "driver"},
                                 {cascade({"driver"}, "drivers", {"id"}), cascade({"track"}, "tracks", {"id"}),
                                  cascade({"event", "lap", "driver"}, "laps", {"event_id", "lap", "driver_id"})})},
        .down = {drop_if_present("driver_best")},
    };
}

}  // namespace tolvane_db::migration::m20260103_174706_driver_best_table
