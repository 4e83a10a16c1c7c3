// Creates track_best and drops the best-time columns of tracks.
#include "db/src/migration/steps.h"

namespace tolvane_db::migration::m20260103_145822_track_best_table {

// The primary key allows one row per track and sector, so a new best for track 1, sector 2 has to
// replace the old row. The key to laps pairs its columns by position (event with event_id, lap
// with lap, driver with driver_id), and a row can therefore only name a lap that is stored.
Plan Migration::plan() {
    // Up discards the old best-time values without copying them. Down brings the columns back as
    // nullable and empty, since rows already in tracks have nothing to fill them with.
    return {
        .up = {create_if_missing("track_best",
                                 {not_null("track", "smallint"), not_null("sector", "smallint"),
                                  not_null("event", "bigint"), not_null("lap", "smallint"),
                                  not_null("driver", "smallint")},
                                 {"track", "sector"},
                                 {cascade({"track"}, "tracks", {"id"}),
                                  cascade({"event", "lap", "driver"}, "laps", {"event_id", "lap", "driver_id"})}),
               alter("tracks", drop_column("best_time_event_id"), drop_column("best_time_lap"),
                     drop_column("best_time_driver_id"), drop_column("best_sector_event_ids"),
                     drop_column("best_sector_laps"), drop_column("best_sector_driver_ids"))},
        .down = {drop_if_present("track_best"),
                 alter("tracks", add_column(nullable("best_time_event_id", "bigint")),
                       add_column(nullable("best_time_lap", "smallint")),
                       add_column(nullable("best_time_driver_id", "smallint")),
                       add_column(nullable("best_sector_event_ids", "bigint[]")),
                       add_column(nullable("best_sector_laps", "smallint[]")),
                       add_column(nullable("best_sector_driver_ids", "smallint[]")))},
    };
}

}  // namespace tolvane_db::migration::m20260103_145822_track_best_table
