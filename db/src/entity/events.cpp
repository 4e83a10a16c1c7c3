/*
 * Describes the relations of `events` in both directions. The three has-many relations are
 * reversed from the modules whose tables hold the key, while seasons and tracks are belongs-to
 * definitions written here, since `events` holds those columns.
 */
#include "entity/events.h"

#include "entity/driver_car.h"
#include "entity/event_state_history.h"
#include "entity/laps.h"

namespace tolvane_db::entity::events {

TOLVANE_DB_ENTITY_COMMON_DEFINITIONS
TOLVANE_DB_ENTITY_JSON_DEFINITIONS

RelationDef Entity::relation_def(Relation r) {
    switch (r) {
        case Relation::DriverCar:
            return reversed(driver_car::Entity::relation_def(driver_car::Relation::Events));
        case Relation::EventStateHistory:
            return reversed(event_state_history::Entity::relation_def(event_state_history::Relation::Events));
        case Relation::Laps:
            return reversed(laps::Entity::relation_def(laps::Relation::Events));
        case Relation::Seasons:
            // SetNull needs a nullable column: `season_id` is optional in the model, whereas
            // `track_id` is not and cascades.
            return {RelationKind::BelongsTo, "events", {"season_id"}, "seasons", {"id"},
                    ForeignKeyAction::SetNull, ForeignKeyAction::Cascade, std::nullopt};
        case Relation::Tracks:
            return {RelationKind::BelongsTo, "events", {"track_id"}, "tracks", {"id"},
                    ForeignKeyAction::Cascade, ForeignKeyAction::Cascade, std::nullopt};
    }
    return {};
}

}  // namespace tolvane_db::entity::events
