// The rows the API writes, as component schemas of its OpenAPI document.
// Every column is written in place (no references), a nullable column as
// [type, "null"], and "required" lists the non-nullable columns in column order.
#pragma once

#include "db/src/entity/cars.h"
#include "db/src/entity/drivers.h"
#include "db/src/entity/events.h"
#include "db/src/entity/laps.h"
#include "db/src/entity/sea_orm_active_enums.h"
#include "db/src/entity/seasons.h"
#include "db/src/entity/tracks.h"
#include "platform/openapi/components.h"

namespace tolvane_db::entity {

// The object schema of entity E's row, from its column list.
template <class E>
platform::openapi::Schema row_schema();

}  // namespace tolvane_db::entity

namespace platform::openapi {

// A row of entity E; refers to no other component.
template <class E>
struct RowSchema : Leaf {
    static Schema compose() { return tolvane_db::entity::row_schema<E>(); }
};

template <>
struct ToSchema<tolvane_db::entity::seasons::Model> : RowSchema<tolvane_db::entity::seasons::Entity> {
    static std::string name() { return "entity.seasons.Season"; }
};
template <>
struct ToSchema<tolvane_db::entity::events::Model> : RowSchema<tolvane_db::entity::events::Entity> {
    static std::string name() { return "entity.events.Event"; }
};
template <>
struct ToSchema<tolvane_db::entity::drivers::Model> : RowSchema<tolvane_db::entity::drivers::Entity> {
    static std::string name() { return "entity.drivers.Driver"; }
};
// The one row named without its module.
template <>
struct ToSchema<tolvane_db::entity::cars::Model> : RowSchema<tolvane_db::entity::cars::Entity> {
    static std::string name() { return "Model"; }
};
template <>
struct ToSchema<tolvane_db::entity::laps::Model> : RowSchema<tolvane_db::entity::laps::Entity> {
    static std::string name() { return "entity.laps.Lap"; }
};
template <>
struct ToSchema<tolvane_db::entity::tracks::Model> : RowSchema<tolvane_db::entity::tracks::Entity> {
    static std::string name() { return "entity.tracks.Track"; }
};

// The kind of a best record, by its JSON texts in declaration order.
template <>
struct ToSchema<tolvane_db::entity::sea_orm_active_enums::RecordType> : Leaf {
    static std::string name() { return "RecordType"; }
    static Schema compose();
};

}  // namespace platform::openapi
