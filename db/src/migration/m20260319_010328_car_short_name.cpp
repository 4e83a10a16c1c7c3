#include "migration/m20260319_010328_car_short_name.h"

#include "migration/steps.h"

namespace tolvane_db::migration::m20260319_010328_car_short_name {

using namespace steps;
using schema::add_column;
using schema::drop_column;

asio::awaitable<Result<Unit>> Migration::up(SchemaManager& manager) const {
    const std::vector<std::string> name_short = {add_column(nullable("name_short", "text"))};
    co_return co_await manager.alter_table("cars", name_short);
}

asio::awaitable<Result<Unit>> Migration::down(SchemaManager& manager) const {
    const std::vector<std::string> name_short = {drop_column("name_short")};
    co_return co_await manager.alter_table("cars", name_short);
}

}  // namespace tolvane_db::migration::m20260319_010328_car_short_name
