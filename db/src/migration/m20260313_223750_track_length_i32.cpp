#include "migration/m20260313_223750_track_length_i32.h"

namespace tolvane_db::migration::m20260313_223750_track_length_i32 {

asio::awaitable<Result<Unit>> Migration::up(SchemaManager& manager) const {
    const std::vector<std::string> length = {schema::alter_column_type("length", "integer")};
    co_return co_await manager.alter_table("tracks", length);
}

asio::awaitable<Result<Unit>> Migration::down(SchemaManager& manager) const {
    const std::vector<std::string> length = {schema::alter_column_type("length", "smallint")};
    co_return co_await manager.alter_table("tracks", length);
}

}  // namespace tolvane_db::migration::m20260313_223750_track_length_i32
