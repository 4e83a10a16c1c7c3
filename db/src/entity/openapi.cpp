/*
 * Turns an entity's column list into an OpenAPI object schema, one property per column, so the
 * schema follows the table's header. Each SQL type maps to a schema, and nullability decides
 * whether a property is required.
 */
#include "db/src/entity/openapi.h"

#include <stdexcept>

namespace tolvane_db::entity {

namespace {

using platform::openapi::Schema;

Schema column_schema(const ColumnInfo& column) {
    switch (column.type) {
        case SqlType::SmallInt:
        // A smallint shares the int32 format, as OpenAPI defines no 16-bit one.
        case SqlType::Integer: return Schema::integer("int32");
        case SqlType::BigInt: return Schema::integer("int64");
        case SqlType::Text: return Schema::string();
        case SqlType::SmallIntArray:
        case SqlType::IntegerArray: return Schema::array(Schema::integer("int32"));
        // Leaves the switch for the throw below, so a row with such a column gets no schema.
        case SqlType::RecordType: break;
    }
    throw std::logic_error("no schema for the column " + std::string(column.name));
}

}  // namespace

template <class E>
Schema row_schema() {
    Schema row = Schema::object();
    for (const ColumnInfo& column : column_infos<E>()) {
        Schema value = column_schema(column);
        // A nullable column may be null or left out.
        row.property(std::string(column.name), column.nullable ? value.nullable() : value,
                     column.nullable ? platform::openapi::kOptional : platform::openapi::kRequired);
    }
    return row;
}

// The template body is visible only here, so each entity used elsewhere needs a line, or linking
// fails.
template Schema row_schema<seasons::Entity>();
template Schema row_schema<events::Entity>();
template Schema row_schema<drivers::Entity>();
template Schema row_schema<cars::Entity>();
template Schema row_schema<laps::Entity>();
template Schema row_schema<tracks::Entity>();

}  // namespace tolvane_db::entity

namespace platform::openapi {

Schema ToSchema<tolvane_db::entity::sea_orm_active_enums::RecordType>::compose() {
    const auto& texts = tolvane_db::entity::sea_orm_active_enums::RecordType::json_texts;
    return Schema::string_enum(std::vector<std::string>(texts.begin(), texts.end()));
}

}  // namespace platform::openapi
