#include "migration/m20260201_185614_car_data.h"

#include "migration/steps.h"

namespace tolvane_db::migration::m20260201_185614_car_data {

using namespace steps;

asio::awaitable<Result<Unit>> Migration::up(SchemaManager& manager) const {
    schema::TableSpec cars;
    cars.name = "cars";
    cars.if_not_exists = true;
    auto id = not_null("id", "smallint");
    id.primary_key = true;
    cars.columns = {id,
                    not_null("name", "text"),
                    nullable("brand", "text"),
                    not_null("scale", "smallint"),
                    nullable("image", "text"),
                    nullable("brand_logo", "text")};
    schema::TableSpec driver_car;
    driver_car.name = "driver_car";
    driver_car.if_not_exists = true;
    driver_car.columns = {not_null("car", "smallint"), not_null("driver", "smallint"), not_null("event", "smallint")};
    driver_car.primary_key = {"car", "driver", "event"};
    driver_car.foreign_keys = {cascade({"driver"}, "drivers", {"id"}), cascade({"car"}, "cars", {"id"}),
                               cascade({"event"}, "events", {"id"})};

    auto created = co_await manager.create_table(cars);
    if (!created) co_return created;
    co_return co_await manager.create_table(driver_car);
}

asio::awaitable<Result<Unit>> Migration::down(SchemaManager& manager) const {
    auto dropped = co_await manager.drop_table("driver_car");
    if (!dropped) co_return dropped;
    co_return co_await manager.drop_table("cars");
}

}  // namespace tolvane_db::migration::m20260201_185614_car_data
