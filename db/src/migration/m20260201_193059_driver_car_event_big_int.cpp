#include "migration/m20260201_193059_driver_car_event_big_int.h"

#include "migration/steps.h"

namespace tolvane_db::migration::m20260201_193059_driver_car_event_big_int {

using namespace steps;

asio::awaitable<Result<Unit>> Migration::up(SchemaManager& manager) const {
    const std::vector<std::string> event = {schema::alter_column_type("event", "bigint"), schema::set_not_null("event")};
    co_return co_await manager.alter_table("driver_car", event);
}

asio::awaitable<Result<Unit>> Migration::down(SchemaManager& manager) const {
    const std::vector<std::string> event = {schema::alter_column_type("event", "smallint"),
                                            schema::set_not_null("event")};
    co_return co_await manager.alter_table("driver_car", event);
}

}  // namespace tolvane_db::migration::m20260201_193059_driver_car_event_big_int
