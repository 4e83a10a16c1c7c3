/*
 * Defines the shared functions for `cars` and derives its has-many relations by reversing the
 * belongs-to keys of the referring tables, so each key is written once.
 */
#include "entity/cars.h"

#include "entity/best_records.h"
#include "entity/driver_car.h"

namespace tolvane_db::entity::cars {

TOLVANE_DB_ENTITY_COMMON_DEFINITIONS
TOLVANE_DB_ENTITY_JSON_DEFINITIONS

RelationDef Entity::relation_def(Relation r) {
    switch (r) {
        case Relation::BestRecords:
            return reversed(best_records::Entity::relation_def(best_records::Relation::Cars));
        case Relation::DriverCar:
            return reversed(driver_car::Entity::relation_def(driver_car::Relation::Cars));
    }
    return {};
}

}  // namespace tolvane_db::entity::cars
