// The entity registry: every table the start-up schema creation may make,
// filled once at program load and read-only afterwards.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/src/schema/builder.h"

namespace tolvane_db::schema {

enum class DatabaseKind { Postgres, MySql, Sqlite };

// What creates one table: the table itself, its enumeration types, its indexes.
struct TableSchema {
    TableSpec table;
    std::vector<EnumTypeSpec> enum_types;
    std::vector<std::string> create_indexes;

    std::string create_table_statement() const { return create_table_sql(table); }
    std::vector<std::string> create_enum_statements() const;
};

struct EntityRegistration {
    std::string_view module_path;  // "tolvane_db::entity::laps"
    TableSchema (*schema)(DatabaseKind);
};

// Newest registration first: the walk order of schema creation.
const std::vector<EntityRegistration>& registry();

// The schema of entity E: columns in column order, a one-column key on its
// column, a several-column key as "pk-<table>", one foreign key
// "fk-<table>-<columns>" per belongs-to relation in member order.
template <class E>
TableSchema entity_schema(DatabaseKind kind) {
    TableSchema s;
    s.table.name = std::string(E::table_name);
    const auto infos = entity::column_infos<E>();
    std::size_t keys = 0;
    for (const auto& c : infos) keys += c.key ? 1 : 0;
    for (const auto& c : infos) {
        s.table.columns.push_back({std::string(c.name), entity::sql_type_text(c.type), !c.nullable, c.identity,
                                   c.key && keys == 1, std::nullopt});
        if (c.key && keys > 1) s.table.primary_key.emplace_back(c.name);
        if (c.type == entity::SqlType::RecordType && kind == DatabaseKind::Postgres) {
            const auto t = entity::RecordType::column_type();
            s.enum_types.push_back({std::string(t.name), {t.values.begin(), t.values.end()}});
        }
    }
    if (keys > 1) s.table.primary_key_name = "pk-" + s.table.name;
    for (auto member : E::relation_members) {
        const auto def = E::relation_def(member);
        if (def.kind != entity::RelationKind::BelongsTo) continue;
        ForeignKeySpec fk;
        std::string name = "fk-" + s.table.name;
        for (auto col : def.from_columns) {
            fk.columns.emplace_back(col);
            name += "-" + std::string(col);
        }
        fk.name = def.fk_name ? std::string(*def.fk_name) : name;
        fk.ref_table = std::string(def.to_table);
        for (auto col : def.to_columns) fk.ref_columns.emplace_back(col);
        fk.on_delete = def.on_delete;
        fk.on_update = def.on_update;
        s.table.foreign_keys.push_back(std::move(fk));
    }
    return s;
}

}  // namespace tolvane_db::schema
