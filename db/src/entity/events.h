// Table `events`: one row per race event; the id is SmartRace's millisecond time stamp.
#pragma once

#include "entity/core.h"

namespace tolvane_db::entity::events {

struct Entity;

enum class Column { Id, Alias, Type, TrackId, DriverIds, SeasonId };
inline constexpr std::array<Column, 6> ColumnIter = {
    Column::Id, Column::Alias, Column::Type, Column::TrackId, Column::DriverIds, Column::SeasonId
};

enum class PrimaryKey { Id };
inline constexpr std::array<PrimaryKey, 1> PrimaryKeyIter = {PrimaryKey::Id};

enum class Relation { DriverCar, EventStateHistory, Laps, Seasons, Tracks };
inline constexpr std::array<Relation, 5> RelationIter = {
    Relation::DriverCar, Relation::EventStateHistory, Relation::Laps, Relation::Seasons, Relation::Tracks
};

// One row, fields in column order.
struct Model {
    using Entity = events::Entity;

    std::int64_t id = 0;
    std::string alias{};
    std::string type{};
    std::int16_t track_id = 0;
    std::optional<std::vector<std::int16_t>> driver_ids{};
    std::optional<std::int16_t> season_id{};

    TOLVANE_DB_MODEL_MEMBERS
};

// A change set for one row, entries in column order.
struct ActiveModel {
    using Entity = events::Entity;

    ActiveValue<std::int64_t> id{};
    ActiveValue<std::string> alias{};
    ActiveValue<std::string> type{};
    ActiveValue<std::int16_t> track_id{};
    ActiveValue<std::optional<std::vector<std::int16_t>>> driver_ids{};
    ActiveValue<std::optional<std::int16_t>> season_id{};

    TOLVANE_DB_ACTIVE_MODEL_MEMBERS
};

// The table marker.
struct Entity {
    TOLVANE_DB_ENTITY_MEMBERS(events)
    // Name, row field, change-set entry and marks of each column, in column order.
    static constexpr auto columns = std::tuple{
        column("id", &Model::id, &ActiveModel::id, kKey),
        column("alias", &Model::alias, &ActiveModel::alias),
        column("type", &Model::type, &ActiveModel::type),
        column("track_id", &Model::track_id, &ActiveModel::track_id),
        column("driver_ids", &Model::driver_ids, &ActiveModel::driver_ids),
        column("season_id", &Model::season_id, &ActiveModel::season_id)
    };
};

TOLVANE_DB_ENTITY_FUNCTIONS

TOLVANE_DB_ENTITY_JSON_FUNCTIONS

}  // namespace tolvane_db::entity::events
