#include "migration/m20260318_130231_car_id_bests.h"

#include "migration/steps.h"

namespace tolvane_db::migration::m20260318_130231_car_id_bests {

using namespace steps;
using schema::add_column;
using schema::drop_column;

asio::awaitable<Result<Unit>> Migration::up(SchemaManager& manager) const {
    const std::vector<std::string> statements = {
        schema::alter_table_sql("track_best", {add_column(not_null("car", "smallint", "-1"))}),
        schema::alter_table_sql("driver_best", {add_column(not_null("car", "smallint", "-1"))}),
        schema::alter_table_sql("event_best", {add_column(not_null("car", "smallint", "-1"))}),
        "ALTER TABLE driver_best DROP CONSTRAINT driver_best_pkey;"
        "ALTER TABLE driver_best ADD CONSTRAINT driver_best_pkey PRIMARY KEY (track, sector, driver, event, speed, car);",
        "ALTER TABLE track_best DROP CONSTRAINT track_best_pkey;"
        "ALTER TABLE track_best ADD CONSTRAINT track_best_pkey PRIMARY KEY (track, sector, speed, car);"};
    co_return co_await manager.execute_each(statements);
}

asio::awaitable<Result<Unit>> Migration::down(SchemaManager& manager) const {
    const std::vector<std::string> statements = {
        "ALTER TABLE driver_best DROP CONSTRAINT driver_best_pkey;"
        "ALTER TABLE driver_best ADD CONSTRAINT driver_best_pkey PRIMARY KEY (track, sector, driver, event, speed);",
        "ALTER TABLE track_best DROP CONSTRAINT track_best_pkey;"
        "ALTER TABLE track_best ADD CONSTRAINT track_best_pkey PRIMARY KEY (track, sector, speed);",
        schema::alter_table_sql("track_best", {drop_column("car")}),
        schema::alter_table_sql("driver_best", {drop_column("car")}),
        schema::alter_table_sql("event_best", {drop_column("car")})};
    co_return co_await manager.execute_each(statements);
}

}  // namespace tolvane_db::migration::m20260318_130231_car_id_bests
