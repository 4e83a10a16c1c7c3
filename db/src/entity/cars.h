// Table `cars`: one row per car that has driven a lap; ids are SmartRace's.
#pragma once

#include "entity/core.h"

namespace tolvane_db::entity::cars {

struct Entity;

enum class Column { Id, Name, Brand, Scale, Image, BrandLogo, NameShort, Number };
inline constexpr std::array<Column, 8> ColumnIter = {
    Column::Id, Column::Name, Column::Brand, Column::Scale, Column::Image, Column::BrandLogo, Column::NameShort,
    Column::Number
};

enum class PrimaryKey { Id };
inline constexpr std::array<PrimaryKey, 1> PrimaryKeyIter = {PrimaryKey::Id};

enum class Relation { BestRecords, DriverCar };
inline constexpr std::array<Relation, 2> RelationIter = {Relation::BestRecords, Relation::DriverCar};

// One row, fields in column order.
struct Model {
    using Entity = cars::Entity;

    std::int16_t id = 0;
    std::string name{};
    std::optional<std::string> brand{};
    std::int16_t scale = 0;
    std::optional<std::string> image{};
    std::optional<std::string> brand_logo{};
    std::optional<std::string> name_short{};
    std::optional<std::int16_t> number{};

    TOLVANE_DB_MODEL_MEMBERS
};

// A change set for one row, entries in column order.
struct ActiveModel {
    using Entity = cars::Entity;

    ActiveValue<std::int16_t> id{};
    ActiveValue<std::string> name{};
    ActiveValue<std::optional<std::string>> brand{};
    ActiveValue<std::int16_t> scale{};
    ActiveValue<std::optional<std::string>> image{};
    ActiveValue<std::optional<std::string>> brand_logo{};
    ActiveValue<std::optional<std::string>> name_short{};
    ActiveValue<std::optional<std::int16_t>> number{};

    TOLVANE_DB_ACTIVE_MODEL_MEMBERS
};

// The table marker.
struct Entity {
    TOLVANE_DB_ENTITY_MEMBERS(cars)
    // Name, row field, change-set entry and marks of each column, in column order.
    static constexpr auto columns = std::tuple{
        column("id", &Model::id, &ActiveModel::id, kKey),
        column("name", &Model::name, &ActiveModel::name),
        column("brand", &Model::brand, &ActiveModel::brand),
        column("scale", &Model::scale, &ActiveModel::scale),
        column("image", &Model::image, &ActiveModel::image),
        column("brand_logo", &Model::brand_logo, &ActiveModel::brand_logo),
        column("name_short", &Model::name_short, &ActiveModel::name_short),
        column("number", &Model::number, &ActiveModel::number)
    };
};

TOLVANE_DB_ENTITY_FUNCTIONS

TOLVANE_DB_ENTITY_JSON_FUNCTIONS

}  // namespace tolvane_db::entity::cars
