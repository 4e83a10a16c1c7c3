// Table `driver_car`: one row per car a driver drove in an event, with the car's speed setting.
#pragma once

#include "entity/core.h"

namespace tolvane_db::entity::driver_car {

struct Entity;

enum class Column { Car, Driver, Event, Speed };
inline constexpr std::array<Column, 4> ColumnIter = {Column::Car, Column::Driver, Column::Event, Column::Speed};

enum class PrimaryKey { Car, Driver, Event };
inline constexpr std::array<PrimaryKey, 3> PrimaryKeyIter = {PrimaryKey::Car, PrimaryKey::Driver, PrimaryKey::Event};

enum class Relation { Cars, Drivers, Events };
inline constexpr std::array<Relation, 3> RelationIter = {Relation::Cars, Relation::Drivers, Relation::Events};

// One row, fields in column order.
struct Model {
    using Entity = driver_car::Entity;

    std::int16_t car = 0;
    std::int16_t driver = 0;
    std::int64_t event = 0;
    std::int16_t speed = 0;

    TOLVANE_DB_MODEL_MEMBERS
};

// A change set for one row, entries in column order.
struct ActiveModel {
    using Entity = driver_car::Entity;

    ActiveValue<std::int16_t> car{};
    ActiveValue<std::int16_t> driver{};
    ActiveValue<std::int64_t> event{};
    ActiveValue<std::int16_t> speed{};

    TOLVANE_DB_ACTIVE_MODEL_MEMBERS
};

// The table marker.
struct Entity {
    TOLVANE_DB_ENTITY_MEMBERS(driver_car)
    // Name, row field, change-set entry and marks of each column, in column order.
    static constexpr auto columns = std::tuple{
        column("car", &Model::car, &ActiveModel::car, kKey),
        column("driver", &Model::driver, &ActiveModel::driver, kKey),
        column("event", &Model::event, &ActiveModel::event, kKey),
        column("speed", &Model::speed, &ActiveModel::speed)
    };
};

TOLVANE_DB_ENTITY_FUNCTIONS

}  // namespace tolvane_db::entity::driver_car
