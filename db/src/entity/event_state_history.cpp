/*
 * Gives the one relation of the table, from `event_id` to `events.id`. Both actions cascade
 * because a primary key column cannot become NULL.
 */
#include "entity/event_state_history.h"


namespace tolvane_db::entity::event_state_history {

TOLVANE_DB_ENTITY_COMMON_DEFINITIONS

RelationDef Entity::relation_def(Relation r) {
    switch (r) {
        case Relation::Events:
            return {RelationKind::BelongsTo, "event_state_history", {"event_id"}, "events", {"id"},
                    ForeignKeyAction::Cascade, ForeignKeyAction::Cascade, std::nullopt};
    }
    return {};
}

}  // namespace tolvane_db::entity::event_state_history
