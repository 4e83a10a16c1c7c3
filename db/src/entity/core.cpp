/*
 * Turns column types and foreign-key actions into SQL text, adds the cast that written enumeration
 * values need, and flips a belongs-to relation into its has-many side.
 */
#include "db/src/entity/core.h"

namespace tolvane_db::entity {

std::string sql_type_text(SqlType type) {
    switch (type) {
        case SqlType::SmallInt: return "smallint";
        case SqlType::Integer: return "integer";
        case SqlType::BigInt: return "bigint";
        case SqlType::Text: return "text";
        case SqlType::SmallIntArray: return "smallint[]";
        case SqlType::IntegerArray: return "integer[]";
        case SqlType::RecordType: return quote_ident(RecordType::column_type().name);
    }
    // Reached only by a value outside the enumerators, which gives empty text.
    return {};
}

std::string save_as(SqlType type, std::string_view value_expr) {
    // With value_expr $3 this gives CAST($3 AS "record_type"); for other types $3 comes back as it
    // is.
    if (type == SqlType::RecordType) return fmt::format("CAST({} AS {})", value_expr, sql_type_text(type));
    return std::string(value_expr);
}

std::string select_as(SqlType, std::string_view column_expr) { return std::string(column_expr); }

std::string_view action_sql(ForeignKeyAction a) {
    switch (a) {
        case ForeignKeyAction::Restrict: return "RESTRICT";
        case ForeignKeyAction::Cascade: return "CASCADE";
        case ForeignKeyAction::SetNull: return "SET NULL";
        case ForeignKeyAction::NoAction: return "NO ACTION";
        case ForeignKeyAction::SetDefault: return "SET DEFAULT";
    }
    return {};
}

RelationDef reversed(const RelationDef& belongs_to) {
    // For example, best_records (car) to cars (id) becomes cars (id) to best_records (car), with
    // both actions and the key name left empty.
    return {RelationKind::HasMany, belongs_to.to_table,   belongs_to.to_columns, belongs_to.from_table,
            belongs_to.from_columns, std::nullopt, std::nullopt, std::nullopt};
}

}  // namespace tolvane_db::entity
