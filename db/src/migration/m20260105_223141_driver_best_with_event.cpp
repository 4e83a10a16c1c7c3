// Adds event to the primary key of driver_best.
#include "db/src/migration/steps.h"

namespace tolvane_db::migration::m20260105_223141_driver_best_with_event {

Plan Migration::plan() { return rekeying({{"driver_best", "track, sector, driver, event", "track, sector, driver"}}); }

}  // namespace tolvane_db::migration::m20260105_223141_driver_best_with_event
