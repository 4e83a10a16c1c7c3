// Widens driver_car.event to bigint.
#include "db/src/migration/steps.h"

namespace tolvane_db::migration::m20260201_193059_driver_car_event_big_int {

// Down fails in PostgreSQL if a stored event id does not fit smallint, for example 40000, as the
// limit is 32767.
Plan Migration::plan() {
    return {.up = {alter("driver_car", alter_column_type("event", "bigint"), set_not_null("event"))},
            .down = {alter("driver_car", alter_column_type("event", "smallint"), set_not_null("event"))}};
}

}  // namespace tolvane_db::migration::m20260201_193059_driver_car_event_big_int
