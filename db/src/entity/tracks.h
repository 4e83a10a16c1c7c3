// Table `tracks`: one row per track (slot-car circuit) that SmartRace has announced; ids are SmartRace's.
#pragma once

#include "entity/core.h"

namespace tolvane_db::entity::tracks {

struct Entity;

enum class Column { Id, Name, NameShort, Length, Image, TrackSvg, Sectors };
inline constexpr std::array<Column, 7> ColumnIter = {
    Column::Id, Column::Name, Column::NameShort, Column::Length, Column::Image, Column::TrackSvg, Column::Sectors
};

enum class PrimaryKey { Id };
inline constexpr std::array<PrimaryKey, 1> PrimaryKeyIter = {PrimaryKey::Id};

enum class Relation { BestRecords, Events };
inline constexpr std::array<Relation, 2> RelationIter = {Relation::BestRecords, Relation::Events};

// One row, fields in column order.
struct Model {
    using Entity = tracks::Entity;

    std::int16_t id = 0;
    std::string name{};
    std::optional<std::string> name_short{};
    std::optional<std::int32_t> length{};
    std::optional<std::string> image{};
    std::optional<std::string> track_svg{};
    std::int16_t sectors = 0;

    TOLVANE_DB_MODEL_MEMBERS
};

// A change set for one row, entries in column order.
struct ActiveModel {
    using Entity = tracks::Entity;

    ActiveValue<std::int16_t> id{};
    ActiveValue<std::string> name{};
    ActiveValue<std::optional<std::string>> name_short{};
    ActiveValue<std::optional<std::int32_t>> length{};
    ActiveValue<std::optional<std::string>> image{};
    ActiveValue<std::optional<std::string>> track_svg{};
    ActiveValue<std::int16_t> sectors{};

    TOLVANE_DB_ACTIVE_MODEL_MEMBERS
};

// The table marker.
struct Entity {
    TOLVANE_DB_ENTITY_MEMBERS(tracks)
    // Name, row field, change-set entry and marks of each column, in column order.
    static constexpr auto columns = std::tuple{
        column("id", &Model::id, &ActiveModel::id, kKey),
        column("name", &Model::name, &ActiveModel::name),
        column("name_short", &Model::name_short, &ActiveModel::name_short),
        column("length", &Model::length, &ActiveModel::length),
        column("image", &Model::image, &ActiveModel::image),
        column("track_svg", &Model::track_svg, &ActiveModel::track_svg),
        column("sectors", &Model::sectors, &ActiveModel::sectors)
    };
};

TOLVANE_DB_ENTITY_FUNCTIONS

TOLVANE_DB_ENTITY_JSON_FUNCTIONS

}  // namespace tolvane_db::entity::tracks
