/*
 * Defines the relations of `laps`, which sits between other tables: it refers to `drivers` and
 * `events` through its own key columns, and gets its has-many side by reversing the definition in
 * `best_records`.
 */
#include "entity/laps.h"

#include "entity/best_records.h"

namespace tolvane_db::entity::laps {

TOLVANE_DB_ENTITY_COMMON_DEFINITIONS
TOLVANE_DB_ENTITY_JSON_DEFINITIONS

RelationDef Entity::relation_def(Relation r) {
    switch (r) {
        case Relation::BestRecords:
            return reversed(best_records::Entity::relation_def(best_records::Relation::Laps));
        case Relation::Drivers:
            // `driver_id` is part of the primary key, so it can cascade but not become NULL.
            return {RelationKind::BelongsTo, "laps", {"driver_id"}, "drivers", {"id"},
                    ForeignKeyAction::Cascade, ForeignKeyAction::Cascade, std::nullopt};
        case Relation::Events:
            return {RelationKind::BelongsTo, "laps", {"event_id"}, "events", {"id"},
                    ForeignKeyAction::Cascade, ForeignKeyAction::Cascade, std::nullopt};
    }
    return {};
}

}  // namespace tolvane_db::entity::laps
