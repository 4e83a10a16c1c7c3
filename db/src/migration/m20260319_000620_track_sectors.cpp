#include "migration/m20260319_000620_track_sectors.h"

#include "migration/steps.h"

namespace tolvane_db::migration::m20260319_000620_track_sectors {

using namespace steps;
using schema::add_column;
using schema::drop_column;

asio::awaitable<Result<Unit>> Migration::up(SchemaManager& manager) const {
    const std::vector<std::string> sectors = {add_column(not_null("sectors", "smallint", "3"))};
    co_return co_await manager.alter_table("tracks", sectors);
}

asio::awaitable<Result<Unit>> Migration::down(SchemaManager& manager) const {
    const std::vector<std::string> sectors = {drop_column("sectors")};
    co_return co_await manager.alter_table("tracks", sectors);
}

}  // namespace tolvane_db::migration::m20260319_000620_track_sectors
