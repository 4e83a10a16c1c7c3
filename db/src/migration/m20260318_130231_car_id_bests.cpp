// Gives the three best tables the column car; adds it to the keys of driver_best and track_best.
#include "db/src/migration/steps.h"

namespace tolvane_db::migration::m20260318_130231_car_id_bests {

Plan Migration::plan() {
    return then(adding_column({"track_best", "driver_best", "event_best"}, not_null("car", "smallint", "-1")),
                rekeying({{"driver_best", "track, sector, driver, event, speed, car",
                           "track, sector, driver, event, speed"},
                          {"track_best", "track, sector, speed, car", "track, sector, speed"}}));
}

}  // namespace tolvane_db::migration::m20260318_130231_car_id_bests
