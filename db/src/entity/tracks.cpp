/*
 * Defines the members of the tracks entity through shared macros; both relations are reversals of
 * keys that best_records and events declare, so the join columns are stated only there.
 */
#include "entity/tracks.h"

#include "entity/best_records.h"
#include "entity/events.h"

namespace tolvane_db::entity::tracks {

TOLVANE_DB_ENTITY_COMMON_DEFINITIONS
TOLVANE_DB_ENTITY_JSON_DEFINITIONS

RelationDef Entity::relation_def(Relation r) {
    switch (r) {
        case Relation::BestRecords:
            return reversed(best_records::Entity::relation_def(best_records::Relation::Tracks));
        case Relation::Events:
            return reversed(events::Entity::relation_def(events::Relation::Tracks));
    }
    return {};
}

}  // namespace tolvane_db::entity::tracks
