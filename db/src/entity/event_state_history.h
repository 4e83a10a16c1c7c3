// Table `event_state_history`: one row per status change of an event.
// The columns `old` and `new` are C++ keywords: their fields are `old_` and `new_`.
#pragma once

#include "entity/core.h"

namespace tolvane_db::entity::event_state_history {

struct Entity;

enum class Column { EventId, Time, Old, New };
inline constexpr std::array<Column, 4> ColumnIter = {Column::EventId, Column::Time, Column::Old, Column::New};

enum class PrimaryKey { EventId, Time };
inline constexpr std::array<PrimaryKey, 2> PrimaryKeyIter = {PrimaryKey::EventId, PrimaryKey::Time};

enum class Relation { Events };
inline constexpr std::array<Relation, 1> RelationIter = {Relation::Events};

// One row, fields in column order.
struct Model {
    using Entity = event_state_history::Entity;

    std::int64_t event_id = 0;
    std::int64_t time = 0;
    std::optional<std::string> old_{};
    std::optional<std::string> new_{};

    TOLVANE_DB_MODEL_MEMBERS
};

// A change set for one row, entries in column order.
struct ActiveModel {
    using Entity = event_state_history::Entity;

    ActiveValue<std::int64_t> event_id{};
    ActiveValue<std::int64_t> time{};
    ActiveValue<std::optional<std::string>> old_{};
    ActiveValue<std::optional<std::string>> new_{};

    TOLVANE_DB_ACTIVE_MODEL_MEMBERS
};

// The table marker.
struct Entity {
    TOLVANE_DB_ENTITY_MEMBERS(event_state_history)
    // Name, row field, change-set entry and marks of each column, in column order.
    static constexpr auto columns = std::tuple{
        column("event_id", &Model::event_id, &ActiveModel::event_id, kKey),
        column("time", &Model::time, &ActiveModel::time, kKey),
        column("old", &Model::old_, &ActiveModel::old_),
        column("new", &Model::new_, &ActiveModel::new_)
    };
};

TOLVANE_DB_ENTITY_FUNCTIONS

}  // namespace tolvane_db::entity::event_state_history
