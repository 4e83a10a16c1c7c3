// Small builders for the statements of the migrations.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "schema/builder.h"

namespace tolvane_db::migration::steps {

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

}  // namespace tolvane_db::migration::steps
