// Gives the three best tables the column time.
#include "db/src/migration/steps.h"

namespace tolvane_db::migration::m20260120_215100_bests_time_column {

Plan Migration::plan() {
    return adding_column({"driver_best", "track_best", "event_best"}, not_null("time", "integer", "0"),
                         /*if_not_exists=*/true);
}

}  // namespace tolvane_db::migration::m20260120_215100_bests_time_column
