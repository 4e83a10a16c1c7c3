// Gives driver_car, track_best and driver_best the column speed; adds it to the keys of the two best tables.
#include "db/src/migration/steps.h"

namespace tolvane_db::migration::m20260307_121933_car_speeds {

Plan Migration::plan() {
    return then(adding_column({"driver_car", "track_best", "driver_best"}, not_null("speed", "smallint", "-1")),
                rekeying({{"driver_best", "track, sector, driver, event, speed", "track, sector, driver, event"},
                          {"track_best", "track, sector, speed", "track, sector"}}));
}

}  // namespace tolvane_db::migration::m20260307_121933_car_speeds
