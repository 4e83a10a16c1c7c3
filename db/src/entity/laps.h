// Table `laps`: one row per completed lap of one driver in one event.
#pragma once

#include "entity/core.h"

namespace tolvane_db::entity::laps {

struct Entity;

enum class Column { EventId, Lap, DriverId, SectorTimes, TotalTime };
inline constexpr std::array<Column, 5> ColumnIter = {
    Column::EventId, Column::Lap, Column::DriverId, Column::SectorTimes, Column::TotalTime
};

enum class PrimaryKey { EventId, Lap, DriverId };
inline constexpr std::array<PrimaryKey, 3> PrimaryKeyIter = {
    PrimaryKey::EventId, PrimaryKey::Lap, PrimaryKey::DriverId
};

enum class Relation { BestRecords, Drivers, Events };
inline constexpr std::array<Relation, 3> RelationIter = {Relation::BestRecords, Relation::Drivers, Relation::Events};

// One row, fields in column order.
struct Model {
    using Entity = laps::Entity;

    std::int64_t event_id = 0;
    std::int16_t lap = 0;
    std::int16_t driver_id = 0;
    std::vector<std::int32_t> sector_times{};
    std::int32_t total_time = 0;

    TOLVANE_DB_MODEL_MEMBERS
};

// A change set for one row, entries in column order.
struct ActiveModel {
    using Entity = laps::Entity;

    ActiveValue<std::int64_t> event_id{};
    ActiveValue<std::int16_t> lap{};
    ActiveValue<std::int16_t> driver_id{};
    ActiveValue<std::vector<std::int32_t>> sector_times{};
    ActiveValue<std::int32_t> total_time{};

    TOLVANE_DB_ACTIVE_MODEL_MEMBERS
};

// The table marker.
struct Entity {
    TOLVANE_DB_ENTITY_MEMBERS(laps)
    // Name, row field, change-set entry and marks of each column, in column order.
    static constexpr auto columns = std::tuple{
        column("event_id", &Model::event_id, &ActiveModel::event_id, kKey),
        column("lap", &Model::lap, &ActiveModel::lap, kKey),
        column("driver_id", &Model::driver_id, &ActiveModel::driver_id, kKey),
        column("sector_times", &Model::sector_times, &ActiveModel::sector_times),
        column("total_time", &Model::total_time, &ActiveModel::total_time)
    };
};

TOLVANE_DB_ENTITY_FUNCTIONS

TOLVANE_DB_ENTITY_JSON_FUNCTIONS

}  // namespace tolvane_db::entity::laps
