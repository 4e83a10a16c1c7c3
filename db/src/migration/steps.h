// The vocabulary of the migrations: columns, keys and the statements of their plans.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "db/src/migration/list.h"
#include "db/src/schema/builder.h"

namespace tolvane_db::migration {

using schema::add_column;
using schema::add_foreign_key;
using schema::alter_column_type;
using schema::drop_column;
using schema::drop_constraint;
using schema::set_not_null;

inline schema::ColumnSpec not_null(std::string name, std::string type,
                                   std::optional<std::string> default_sql = std::nullopt) {
    return {std::move(name), std::move(type), true, false, false, std::move(default_sql)};
}

inline schema::ColumnSpec nullable(std::string name, std::string type) {
    return {std::move(name), std::move(type), false, false, false, std::nullopt};
}

// An unnamed foreign key, ON DELETE CASCADE ON UPDATE CASCADE.
inline schema::ForeignKeySpec cascade(std::vector<std::string> columns, std::string table,
                                      std::vector<std::string> ref_columns) {
    return {std::nullopt, std::move(columns), std::move(table), std::move(ref_columns),
            schema::ForeignKeyAction::Cascade, schema::ForeignKeyAction::Cascade};
}

inline std::string create(const schema::TableSpec& table) { return schema::create_table_sql(table); }
inline std::string create(const schema::EnumTypeSpec& type) { return schema::create_type_sql(type); }
inline std::string drop(std::string_view table) { return schema::drop_table_sql(table); }

// CREATE TABLE IF NOT EXISTS: the columns, a table-level key (none when empty), unnamed foreign keys.
inline std::string create_if_missing(std::string name, std::vector<schema::ColumnSpec> columns,
                                     std::vector<std::string> primary_key,
                                     std::vector<schema::ForeignKeySpec> foreign_keys = {}) {
    return create({.name = std::move(name),
                   .if_not_exists = true,
                   .columns = std::move(columns),
                   .primary_key = std::move(primary_key),
                   .foreign_keys = std::move(foreign_keys)});
}

// DROP TABLE, skipped when the table does not exist.
inline Step drop_if_present(const std::string& table) { return {schema::drop_table_sql(table), table}; }

// One ALTER TABLE with the alterations in order.
template <class... Alterations>
std::string alter(std::string_view table, Alterations... alterations) {
    return schema::alter_table_sql(table, {std::string(std::move(alterations))...});
}

// `first`, then `second`; down undoes `second` first.
inline Plan then(Plan first, Plan second) {
    first.up.insert(first.up.end(), second.up.begin(), second.up.end());
    second.down.insert(second.down.end(), first.down.begin(), first.down.end());
    return {std::move(first.up), std::move(second.down)};
}

// Adds `column` to each of `tables` in order (IF NOT EXISTS when asked); down drops it from each.
inline Plan adding_column(const std::vector<std::string>& tables, const schema::ColumnSpec& column,
                          bool if_not_exists = false) {
    Plan plan;
    for (const auto& table : tables) {
        plan.up.emplace_back(alter(table, add_column(column, if_not_exists)));
        plan.down.emplace_back(alter(table, drop_column(column.name)));
    }
    return plan;
}

// A table's primary key columns after up and after down.
struct Key {
    std::string table;
    std::string up;
    std::string down;
};

// Gives each table its new primary key, under PostgreSQL's default name
// "<table>_pkey"; up and down both go in list order.
inline Plan rekeying(const std::vector<Key>& keys) {
    auto rekey = [](std::string_view table, std::string_view columns) {
        return fmt::format(
            "ALTER TABLE {0} DROP CONSTRAINT {0}_pkey;ALTER TABLE {0} ADD CONSTRAINT {0}_pkey PRIMARY KEY ({1});", table,
            columns);
    };
    Plan plan;
    for (const auto& key : keys) {
        plan.up.emplace_back(rekey(key.table, key.up));
        plan.down.emplace_back(rekey(key.table, key.down));
    }
    return plan;
}

}  // namespace tolvane_db::migration
