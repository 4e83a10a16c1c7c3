// The out-of-line members of the nine entity modules, in one place: a
// has-many relation reads the other table's belongs-to member.
#include "db/src/entity/best_records.h"
#include "db/src/entity/cars.h"
#include "db/src/entity/driver_car.h"
#include "db/src/entity/drivers.h"
#include "db/src/entity/event_state_history.h"
#include "db/src/entity/events.h"
#include "db/src/entity/laps.h"
#include "db/src/entity/seasons.h"
#include "db/src/entity/tracks.h"

namespace tolvane_db::entity {

TOLVANE_DB_ENTITY_DEFINITIONS(tracks, TOLVANE_DB_TRACKS_RELATIONS)
TOLVANE_DB_ENTITY_DEFINITIONS(drivers, TOLVANE_DB_DRIVERS_RELATIONS)
TOLVANE_DB_ENTITY_DEFINITIONS(cars, TOLVANE_DB_CARS_RELATIONS)
TOLVANE_DB_ENTITY_DEFINITIONS(seasons, TOLVANE_DB_SEASONS_RELATIONS)
TOLVANE_DB_ENTITY_DEFINITIONS(events, TOLVANE_DB_EVENTS_RELATIONS)
TOLVANE_DB_ENTITY_DEFINITIONS(laps, TOLVANE_DB_LAPS_RELATIONS)
TOLVANE_DB_ENTITY_DEFINITIONS(driver_car, TOLVANE_DB_DRIVER_CAR_RELATIONS)
TOLVANE_DB_ENTITY_DEFINITIONS(event_state_history, TOLVANE_DB_EVENT_STATE_HISTORY_RELATIONS)
TOLVANE_DB_ENTITY_DEFINITIONS(best_records, TOLVANE_DB_BEST_RECORDS_RELATIONS)

}  // namespace tolvane_db::entity
