#include "migration/m20260110_230420_seasons.h"

#include "migration/steps.h"

namespace tolvane_db::migration::m20260110_230420_seasons {

using namespace steps;
using schema::add_column;
using schema::drop_column;

asio::awaitable<Result<Unit>> Migration::up(SchemaManager& manager) const {
    schema::TableSpec seasons;
    seasons.name = "seasons";
    auto id = not_null("id", "smallint");
    id.identity = true;
    seasons.columns = {id, not_null("title", "text"), not_null("start_date", "bigint"), nullable("end_date", "bigint")};
    seasons.primary_key = {"id"};
    const std::vector<std::string> events = {
        add_column(nullable("season_id", "smallint")),
        schema::add_foreign_key({std::nullopt, {"season_id"}, "seasons", {"id"}, schema::ForeignKeyAction::SetNull,
                                 schema::ForeignKeyAction::Cascade})};

    auto created = co_await manager.create_table(seasons);
    if (!created) co_return created;
    co_return co_await manager.alter_table("events", events);
}

asio::awaitable<Result<Unit>> Migration::down(SchemaManager& manager) const {
    const std::vector<std::string> events = {schema::drop_constraint("events_season_id_fkey"),
                                             drop_column("season_id")};
    auto altered = co_await manager.alter_table("events", events);
    if (!altered) co_return altered;
    co_return co_await manager.drop_table("seasons");
}

}  // namespace tolvane_db::migration::m20260110_230420_seasons
