// Table `drivers`: one row per driver that has driven a lap; ids are SmartRace's.
#pragma once

#include "entity/core.h"

namespace tolvane_db::entity::drivers {

struct Entity;

enum class Column {
    Id, Name, NameShort, Picture, StartNo, StartNoColorBackground, StartNoColorText, StartNoColorBorder, StartNoTextStyle
};
inline constexpr std::array<Column, 9> ColumnIter = {
    Column::Id, Column::Name, Column::NameShort, Column::Picture, Column::StartNo, Column::StartNoColorBackground,
    Column::StartNoColorText, Column::StartNoColorBorder, Column::StartNoTextStyle
};

enum class PrimaryKey { Id };
inline constexpr std::array<PrimaryKey, 1> PrimaryKeyIter = {PrimaryKey::Id};

enum class Relation { DriverCar, Laps };
inline constexpr std::array<Relation, 2> RelationIter = {Relation::DriverCar, Relation::Laps};

// One row, fields in column order.
struct Model {
    using Entity = drivers::Entity;

    std::int16_t id = 0;
    std::string name{};
    std::optional<std::string> name_short{};
    std::optional<std::string> picture{};
    std::optional<std::int16_t> start_no{};
    std::optional<std::string> start_no_color_background{};
    std::optional<std::string> start_no_color_text{};
    std::optional<std::string> start_no_color_border{};
    std::optional<std::string> start_no_text_style{};

    TOLVANE_DB_MODEL_MEMBERS
};

// A change set for one row, entries in column order.
struct ActiveModel {
    using Entity = drivers::Entity;

    ActiveValue<std::int16_t> id{};
    ActiveValue<std::string> name{};
    ActiveValue<std::optional<std::string>> name_short{};
    ActiveValue<std::optional<std::string>> picture{};
    ActiveValue<std::optional<std::int16_t>> start_no{};
    ActiveValue<std::optional<std::string>> start_no_color_background{};
    ActiveValue<std::optional<std::string>> start_no_color_text{};
    ActiveValue<std::optional<std::string>> start_no_color_border{};
    ActiveValue<std::optional<std::string>> start_no_text_style{};

    TOLVANE_DB_ACTIVE_MODEL_MEMBERS
};

// The table marker.
struct Entity {
    TOLVANE_DB_ENTITY_MEMBERS(drivers)
    // Name, row field, change-set entry and marks of each column, in column order.
    static constexpr auto columns = std::tuple{
        column("id", &Model::id, &ActiveModel::id, kKey),
        column("name", &Model::name, &ActiveModel::name),
        column("name_short", &Model::name_short, &ActiveModel::name_short),
        column("picture", &Model::picture, &ActiveModel::picture),
        column("start_no", &Model::start_no, &ActiveModel::start_no),
        column("start_no_color_background", &Model::start_no_color_background, &ActiveModel::start_no_color_background),
        column("start_no_color_text", &Model::start_no_color_text, &ActiveModel::start_no_color_text),
        column("start_no_color_border", &Model::start_no_color_border, &ActiveModel::start_no_color_border),
        column("start_no_text_style", &Model::start_no_text_style, &ActiveModel::start_no_text_style)
    };
};

TOLVANE_DB_ENTITY_FUNCTIONS

TOLVANE_DB_ENTITY_JSON_FUNCTIONS

}  // namespace tolvane_db::entity::drivers
