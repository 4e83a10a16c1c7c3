// Creates seasons and events.season_id.
#include "db/src/migration/steps.h"

namespace tolvane_db::migration::m20260110_230420_seasons {

// seasons must exist before events can refer to it, so up creates it first and down removes the
// reference before the table.
Plan Migration::plan() {
    const schema::TableSpec seasons{
        .name = "seasons",
        .columns = {{.name = "id", .type = "smallint", .not_null = true, .identity = true}, not_null("title", "text"),
                    not_null("start_date", "bigint"), nullable("end_date", "bigint")},
        .primary_key = {"id"},
    };
    // The set-null action needs season_id to stay nullable. The constraint gets no name here, so
    // PostgreSQL forms events_season_id_fkey from table and column, the name down relies on.
    const schema::ForeignKeySpec season{std::nullopt, {"season_id"}, "seasons", {"id"},
                                        schema::ForeignKeyAction::SetNull, schema::ForeignKeyAction::Cascade};
    return {
        .up = {create(seasons),
               alter("events", add_column(nullable("season_id", "smallint")), add_foreign_key(season))},
        .down = {alter("events", drop_constraint("events_season_id_fkey"), drop_column("season_id")),
                 drop("seasons")},
    };
}

}  // namespace tolvane_db::migration::m20260110_230420_seasons
