/*
 * Builds the foreign-key definitions of `driver_car`: each relation member maps to one belongs-to
 * definition, from a local column to the `id` of the table it refers to.
 */
#include "entity/driver_car.h"


namespace tolvane_db::entity::driver_car {

TOLVANE_DB_ENTITY_COMMON_DEFINITIONS

RelationDef Entity::relation_def(Relation r) {
    switch (r) {
        case Relation::Cars:
            // All three relations cascade: their columns form the primary key, so SetNull could
            // not apply.
            return {RelationKind::BelongsTo, "driver_car", {"car"}, "cars", {"id"},
                    ForeignKeyAction::Cascade, ForeignKeyAction::Cascade, std::nullopt};
        case Relation::Drivers:
            return {RelationKind::BelongsTo, "driver_car", {"driver"}, "drivers", {"id"},
                    ForeignKeyAction::Cascade, ForeignKeyAction::Cascade, std::nullopt};
        case Relation::Events:
            return {RelationKind::BelongsTo, "driver_car", {"event"}, "events", {"id"},
                    ForeignKeyAction::Cascade, ForeignKeyAction::Cascade, std::nullopt};
    }
    return {};
}

}  // namespace tolvane_db::entity::driver_car
