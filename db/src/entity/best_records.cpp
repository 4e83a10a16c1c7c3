/*
 * Defines the shared row, change-set and JSON functions for `best_records` and spells out its
 * three foreign keys, each a belongs-to that cascades on delete and update.
 */
#include "entity/best_records.h"


namespace tolvane_db::entity::best_records {

TOLVANE_DB_ENTITY_COMMON_DEFINITIONS
TOLVANE_DB_ENTITY_JSON_DEFINITIONS

RelationDef Entity::relation_def(Relation r) {
    switch (r) {
        case Relation::Cars:
            return {RelationKind::BelongsTo, "best_records", {"car"}, "cars", {"id"},
                    ForeignKeyAction::Cascade, ForeignKeyAction::Cascade, std::nullopt};
        // Columns pair by position (event with event_id, lap with lap, driver with driver_id), so
        // both lists must keep the same order.
        case Relation::Laps:
            return {RelationKind::BelongsTo, "best_records", {"event", "lap", "driver"},
                    "laps", {"event_id", "lap", "driver_id"},
                    ForeignKeyAction::Cascade, ForeignKeyAction::Cascade, std::nullopt};
        case Relation::Tracks:
            return {RelationKind::BelongsTo, "best_records", {"track"}, "tracks", {"id"},
                    ForeignKeyAction::Cascade, ForeignKeyAction::Cascade, std::nullopt};
    }
    return {};
}

}  // namespace tolvane_db::entity::best_records
