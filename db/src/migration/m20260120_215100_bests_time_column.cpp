#include "migration/m20260120_215100_bests_time_column.h"

#include <array>

#include "migration/steps.h"

namespace tolvane_db::migration::m20260120_215100_bests_time_column {

using namespace steps;
using schema::add_column;
using schema::drop_column;

constexpr std::array<std::string_view, 3> kBestTables = {"driver_best", "track_best", "event_best"};

asio::awaitable<Result<Unit>> Migration::up(SchemaManager& manager) const {
    const std::vector<std::string> add_time = {add_column(not_null("time", "integer", "0"), true)};
    for (auto table : kBestTables) {
        auto r = co_await manager.alter_table(table, add_time);
        if (!r) co_return r;
    }
    co_return Unit{};
}

asio::awaitable<Result<Unit>> Migration::down(SchemaManager& manager) const {
    const std::vector<std::string> drop_time = {drop_column("time")};
    for (auto table : kBestTables) {
        auto r = co_await manager.alter_table(table, drop_time);
        if (!r) co_return r;
    }
    co_return Unit{};
}

}  // namespace tolvane_db::migration::m20260120_215100_bests_time_column
