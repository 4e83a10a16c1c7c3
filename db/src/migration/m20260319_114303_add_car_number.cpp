#include "migration/m20260319_114303_add_car_number.h"

#include "migration/steps.h"

namespace tolvane_db::migration::m20260319_114303_add_car_number {

using namespace steps;
using schema::add_column;
using schema::drop_column;

asio::awaitable<Result<Unit>> Migration::up(SchemaManager& manager) const {
    const std::vector<std::string> number = {add_column(nullable("number", "smallint"))};
    co_return co_await manager.alter_table("cars", number);
}

asio::awaitable<Result<Unit>> Migration::down(SchemaManager& manager) const {
    const std::vector<std::string> number = {drop_column("number")};
    co_return co_await manager.alter_table("cars", number);
}

}  // namespace tolvane_db::migration::m20260319_114303_add_car_number
