// Gives event_best the column speed and widens its key.
#include "db/src/migration/steps.h"

namespace tolvane_db::migration::m20260308_200845_car_speed_event_best {

Plan Migration::plan() {
    return then(adding_column({"event_best"}, not_null("speed", "smallint", "-1")),
                rekeying({{"event_best", "event, sector, speed", "event, sector"}}));
}

}  // namespace tolvane_db::migration::m20260308_200845_car_speed_event_best
