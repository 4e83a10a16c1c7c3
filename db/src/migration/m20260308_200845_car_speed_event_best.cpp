#include "migration/m20260308_200845_car_speed_event_best.h"

#include "migration/steps.h"

namespace tolvane_db::migration::m20260308_200845_car_speed_event_best {

using namespace steps;
using schema::add_column;
using schema::drop_column;

asio::awaitable<Result<Unit>> Migration::up(SchemaManager& manager) const {
    const std::vector<std::string> statements = {
        schema::alter_table_sql("event_best", {add_column(not_null("speed", "smallint", "-1"))}),
        "ALTER TABLE event_best DROP CONSTRAINT event_best_pkey;"
        "ALTER TABLE event_best ADD CONSTRAINT event_best_pkey PRIMARY KEY (event, sector, speed);"};
    co_return co_await manager.execute_each(statements);
}

asio::awaitable<Result<Unit>> Migration::down(SchemaManager& manager) const {
    const std::vector<std::string> statements = {
        "ALTER TABLE event_best DROP CONSTRAINT event_best_pkey;"
        "ALTER TABLE event_best ADD CONSTRAINT event_best_pkey PRIMARY KEY (event, sector);",
        schema::alter_table_sql("event_best", {drop_column("speed")})};
    co_return co_await manager.execute_each(statements);
}

}  // namespace tolvane_db::migration::m20260308_200845_car_speed_event_best
