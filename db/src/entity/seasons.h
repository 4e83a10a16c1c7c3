// Table `seasons`: one row per season, a span of time grouping events; entered by other means, the id is generated.
#pragma once

#include "entity/core.h"

namespace tolvane_db::entity::seasons {

struct Entity;

enum class Column { Id, Title, StartDate, EndDate };
inline constexpr std::array<Column, 4> ColumnIter = {Column::Id, Column::Title, Column::StartDate, Column::EndDate};

enum class PrimaryKey { Id };
inline constexpr std::array<PrimaryKey, 1> PrimaryKeyIter = {PrimaryKey::Id};

enum class Relation { Events };
inline constexpr std::array<Relation, 1> RelationIter = {Relation::Events};

// One row, fields in column order.
struct Model {
    using Entity = seasons::Entity;

    std::int16_t id = 0;
    std::string title{};
    std::int64_t start_date = 0;
    std::optional<std::int64_t> end_date{};

    TOLVANE_DB_MODEL_MEMBERS
};

// A change set for one row, entries in column order.
struct ActiveModel {
    using Entity = seasons::Entity;

    ActiveValue<std::int16_t> id{};
    ActiveValue<std::string> title{};
    ActiveValue<std::int64_t> start_date{};
    ActiveValue<std::optional<std::int64_t>> end_date{};

    TOLVANE_DB_ACTIVE_MODEL_MEMBERS
};

// The table marker.
struct Entity {
    TOLVANE_DB_ENTITY_MEMBERS(seasons)
    // Name, row field, change-set entry and marks of each column, in column order.
    static constexpr auto columns = std::tuple{
        column("id", &Model::id, &ActiveModel::id, kKey|kIdentity),
        column("title", &Model::title, &ActiveModel::title),
        column("start_date", &Model::start_date, &ActiveModel::start_date),
        column("end_date", &Model::end_date, &ActiveModel::end_date)
    };
};

TOLVANE_DB_ENTITY_FUNCTIONS

TOLVANE_DB_ENTITY_JSON_FUNCTIONS

}  // namespace tolvane_db::entity::seasons
