/*
 * Answers both relations of `drivers` by reversing the belongs-to definitions of `driver_car` and
 * `laps`, so the key columns and actions come from those modules.
 */
#include "entity/drivers.h"

#include "entity/driver_car.h"
#include "entity/laps.h"

namespace tolvane_db::entity::drivers {

TOLVANE_DB_ENTITY_COMMON_DEFINITIONS
TOLVANE_DB_ENTITY_JSON_DEFINITIONS

RelationDef Entity::relation_def(Relation r) {
    switch (r) {
        case Relation::DriverCar:
            return reversed(driver_car::Entity::relation_def(driver_car::Relation::Drivers));
        case Relation::Laps:
            return reversed(laps::Entity::relation_def(laps::Relation::Drivers));
    }
    return {};
}

}  // namespace tolvane_db::entity::drivers
