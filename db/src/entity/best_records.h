// Table `best_records`: the best times per track, speed setting and sector, at four levels (RecordType).
#pragma once

#include "entity/core.h"

namespace tolvane_db::entity::best_records {

struct Entity;

enum class Column { Track, Sector, Driver, Car, Speed, RecordType, Event, Lap, Time };
inline constexpr std::array<Column, 9> ColumnIter = {
    Column::Track, Column::Sector, Column::Driver, Column::Car, Column::Speed, Column::RecordType, Column::Event,
    Column::Lap, Column::Time
};

enum class PrimaryKey { Track, Sector, Driver, Car, Speed, Event };
inline constexpr std::array<PrimaryKey, 6> PrimaryKeyIter = {
    PrimaryKey::Track, PrimaryKey::Sector, PrimaryKey::Driver, PrimaryKey::Car, PrimaryKey::Speed, PrimaryKey::Event
};

enum class Relation { Cars, Laps, Tracks };
inline constexpr std::array<Relation, 3> RelationIter = {Relation::Cars, Relation::Laps, Relation::Tracks};

// One row, fields in column order.
struct Model {
    using Entity = best_records::Entity;

    std::int16_t track = 0;
    std::int16_t sector = 0;
    std::int16_t driver = 0;
    std::int16_t car = 0;
    std::int16_t speed = 0;
    RecordType record_type{};
    std::int64_t event = 0;
    std::int16_t lap = 0;
    std::int32_t time = 0;

    TOLVANE_DB_MODEL_MEMBERS
};

// A change set for one row, entries in column order.
struct ActiveModel {
    using Entity = best_records::Entity;

    ActiveValue<std::int16_t> track{};
    ActiveValue<std::int16_t> sector{};
    ActiveValue<std::int16_t> driver{};
    ActiveValue<std::int16_t> car{};
    ActiveValue<std::int16_t> speed{};
    ActiveValue<RecordType> record_type{};
    ActiveValue<std::int64_t> event{};
    ActiveValue<std::int16_t> lap{};
    ActiveValue<std::int32_t> time{};

    TOLVANE_DB_ACTIVE_MODEL_MEMBERS
};

// The table marker.
struct Entity {
    TOLVANE_DB_ENTITY_MEMBERS(best_records)
    // Name, row field, change-set entry and marks of each column, in column order.
    static constexpr auto columns = std::tuple{
        column("track", &Model::track, &ActiveModel::track, kKey),
        column("sector", &Model::sector, &ActiveModel::sector, kKey),
        column("driver", &Model::driver, &ActiveModel::driver, kKey),
        column("car", &Model::car, &ActiveModel::car, kKey),
        column("speed", &Model::speed, &ActiveModel::speed, kKey),
        column("record_type", &Model::record_type, &ActiveModel::record_type),
        column("event", &Model::event, &ActiveModel::event, kKey),
        column("lap", &Model::lap, &ActiveModel::lap),
        column("time", &Model::time, &ActiveModel::time)
    };
};

TOLVANE_DB_ENTITY_FUNCTIONS

TOLVANE_DB_ENTITY_JSON_FUNCTIONS

}  // namespace tolvane_db::entity::best_records
