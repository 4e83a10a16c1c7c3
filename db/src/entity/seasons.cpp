/*
 * Defines the members of the seasons entity through shared macros and derives its relation to
 * events by reversing the key declared there.
 */
#include "entity/seasons.h"

#include "entity/events.h"

namespace tolvane_db::entity::seasons {

TOLVANE_DB_ENTITY_COMMON_DEFINITIONS
TOLVANE_DB_ENTITY_JSON_DEFINITIONS

RelationDef Entity::relation_def(Relation r) {
    switch (r) {
        case Relation::Events:
            return reversed(events::Entity::relation_def(events::Relation::Seasons));
    }
    return {};
}

}  // namespace tolvane_db::entity::seasons
