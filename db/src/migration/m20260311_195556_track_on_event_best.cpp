#include "migration/m20260311_195556_track_on_event_best.h"

#include "migration/steps.h"

namespace tolvane_db::migration::m20260311_195556_track_on_event_best {

using namespace steps;
using schema::add_column;
using schema::drop_column;

asio::awaitable<Result<Unit>> Migration::up(SchemaManager& manager) const {
    const std::vector<std::string> track = {add_column(not_null("track", "smallint", "3"))};
    co_return co_await manager.alter_table("event_best", track);
}

asio::awaitable<Result<Unit>> Migration::down(SchemaManager& manager) const {
    const std::vector<std::string> track = {drop_column("track")};
    co_return co_await manager.alter_table("event_best", track);
}

}  // namespace tolvane_db::migration::m20260311_195556_track_on_event_best
