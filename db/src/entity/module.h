// Declares an entity module from two lists in its table's header, so that each
// column and each relation member is written once. Both lists are X-macros with
// one line per column or member, in order (the lines' trailing backslashes left out here):
//
//   #define TOLVANE_DB_LAPS_COLUMNS(X)
//       X(EventId,     event_id,     std::int64_t,              key)
//       X(SectorTimes, sector_times, std::vector<std::int32_t>, plain)
//       ...
//   #define TOLVANE_DB_LAPS_RELATIONS(X)
//       X(BestRecords, HasMany{best_records::Relation::Laps})
//       X(Drivers,     BelongsTo{{"driver_id"}, "drivers", {"id"}, Cascade, Cascade})
//       ...
//   TOLVANE_DB_ENTITY(laps, TOLVANE_DB_LAPS_COLUMNS, TOLVANE_DB_LAPS_RELATIONS, with_json)
//
// A column line gives the `Column` enumerator, the field (of `Model` and of
// `ActiveModel`, named as the column, see column_name_of), the field type and a
// mark: plain, key (part of the primary key; key order is column order) or
// identity_key (a key the database generates). A relation line gives the
// `Relation` member and its definition (core.h: BelongsTo, HasMany; the
// actions are ForeignKeyAction's names).
//
// TOLVANE_DB_ENTITY declares in tolvane_db::entity::laps `Column`, `ColumnIter`,
// `PrimaryKey`, `PrimaryKeyIter`, `Relation`, `RelationIter`, the plain structs
// `Model` (one field per column) and `ActiveModel` (one entry per column), the
// table marker `Entity` with its `columns` tuple, def(Column), def(Relation)
// and, with_json, to_json(Model). The out-of-line members are defined by
// TOLVANE_DB_ENTITY_DEFINITIONS in entity/entities.cpp.
#pragma once

#include "db/src/entity/core.h"

// What a column's mark means: its flags, and whether the column is in the key.
#define TOLVANE_DB_FLAGS_plain kPlain
#define TOLVANE_DB_FLAGS_key kKey
#define TOLVANE_DB_FLAGS_identity_key (kKey | kIdentity)
#define TOLVANE_DB_IF_KEY_plain(...)
#define TOLVANE_DB_IF_KEY_key(...) __VA_ARGS__
#define TOLVANE_DB_IF_KEY_identity_key(...) __VA_ARGS__

// What one list line becomes in each declaration.
#define TOLVANE_DB_ENUMERATOR(member, ...) member,
#define TOLVANE_DB_COLUMN_ITEM(member, ...) Column::member,
#define TOLVANE_DB_RELATION_ITEM(member, ...) Relation::member,
#define TOLVANE_DB_KEY_ENUMERATOR(member, field, type, mark) TOLVANE_DB_IF_KEY_##mark(member, )
#define TOLVANE_DB_KEY_ITEM(member, field, type, mark) TOLVANE_DB_IF_KEY_##mark(PrimaryKey::member, )
#define TOLVANE_DB_MODEL_FIELD(member, field, type, mark) type field{};
#define TOLVANE_DB_ACTIVE_ENTRY(member, field, type, mark) ActiveValue<type> field{};
#define TOLVANE_DB_COLUMN_DEF(member, field, type, mark) \
    column(column_name_of(#field), &Model::field, &ActiveModel::field, TOLVANE_DB_FLAGS_##mark),
#define TOLVANE_DB_RELATION_CASE(member, ...) \
    case Relation::member:                    \
        return relation(table_name, __VA_ARGS__);

// The JSON form, for the tables whose rows have one: keys in column order, null for absent values.
#define TOLVANE_DB_JSON_without_json
#define TOLVANE_DB_JSON_with_json                                                                 \
    template <class Fields>                                                                       \
    void json_fields(Fields& field, const Model& m) {                                             \
        model_fields<Entity>(field, m);                                                           \
    }                                                                                             \
    inline nlohmann::ordered_json to_json(const Model& m) { return model_json<Entity>(m); }       \
    inline void to_json(nlohmann::ordered_json& j, const Model& m) { j = model_json<Entity>(m); }

// The module tolvane_db::entity::`module_name` from its column list and its
// relation list; `json` is with_json or without_json.
//
// `Model`: from_query_result(row, prefix) reads the columns named prefix +
// column name (a missing column reads as NULL); from_query_result_nullable
// gives nullopt for a row whose every column is NULL or missing.
// `ActiveModel`: from_model gives every entry unchanged (the stored row, to
// update by setting entries), from_model_set every entry set (a row to insert);
// get and take give one entry as a database value.
#define TOLVANE_DB_ENTITY(module_name, COLUMNS, RELATIONS, json)                                            \
    namespace tolvane_db::entity::module_name {                                                             \
    struct Entity;                                                                                          \
                                                                                                            \
    enum class Column { COLUMNS(TOLVANE_DB_ENUMERATOR) };                                                   \
    inline constexpr std::array ColumnIter = {COLUMNS(TOLVANE_DB_COLUMN_ITEM)};                             \
    enum class PrimaryKey { COLUMNS(TOLVANE_DB_KEY_ENUMERATOR) };                                           \
    inline constexpr std::array PrimaryKeyIter = {COLUMNS(TOLVANE_DB_KEY_ITEM)};                            \
    enum class Relation { RELATIONS(TOLVANE_DB_ENUMERATOR) };                                               \
    inline constexpr std::array RelationIter = {RELATIONS(TOLVANE_DB_RELATION_ITEM)};                       \
                                                                                                            \
    struct Model {                                                                                          \
        using Entity = module_name::Entity;                                                                 \
        COLUMNS(TOLVANE_DB_MODEL_FIELD)                                                                     \
                                                                                                            \
        static Result<Model> from_query_result(const platform::pg::Row& row, std::string_view prefix = {}); \
        static Result<std::optional<Model>> from_query_result_nullable(const platform::pg::Row& row,        \
                                                                       std::string_view prefix = {});       \
        bool operator==(const Model&) const = default;                                                      \
    };                                                                                                      \
                                                                                                            \
    struct ActiveModel {                                                                                    \
        using Entity = module_name::Entity;                                                                 \
        COLUMNS(TOLVANE_DB_ACTIVE_ENTRY)                                                                    \
                                                                                                            \
        static ActiveModel from_model(const Model& m);                                                      \
        static ActiveModel from_model_set(const Model& m);                                                  \
        Entry get(Column c) const;                                                                          \
        Entry take(Column c);                                                                               \
        bool operator==(const ActiveModel&) const = default;                                                \
    };                                                                                                      \
                                                                                                            \
    struct Entity {                                                                                         \
        using Model = module_name::Model;                                                                   \
        using ActiveModel = module_name::ActiveModel;                                                       \
        using Column = module_name::Column;                                                                 \
        using Relation = module_name::Relation;                                                             \
        static constexpr std::string_view table_name = #module_name;                                        \
        static constexpr std::string_view module_path = "tolvane_db::entity::" #module_name;                \
        static constexpr auto relation_members = RelationIter;                                              \
        static RelationDef relation_def(Relation r);                                                        \
        /* Name, row field, change-set entry and flags of each column, in column order. */                  \
        static constexpr auto columns = std::tuple{COLUMNS(TOLVANE_DB_COLUMN_DEF)};                         \
    };                                                                                                      \
                                                                                                            \
    inline constexpr ColumnInfo def(Column c) { return column_def<Entity>(c); }                             \
    inline RelationDef def(Relation r) { return Entity::relation_def(r); }                                  \
    TOLVANE_DB_JSON_##json                                                                                  \
    }

// The out-of-line members of module `module_name`, placed in tolvane_db::entity.
#define TOLVANE_DB_ENTITY_DEFINITIONS(module_name, RELATIONS)                                                          \
    namespace module_name {                                                                                            \
    Result<Model> Model::from_query_result(const platform::pg::Row& row, std::string_view prefix) {                    \
        return read_model<Entity>(row, prefix);                                                                        \
    }                                                                                                                  \
    Result<std::optional<Model>> Model::from_query_result_nullable(const platform::pg::Row& row,                       \
                                                                   std::string_view prefix) {                          \
        return read_model_nullable<Entity>(row, prefix);                                                               \
    }                                                                                                                  \
    ActiveModel ActiveModel::from_model(const Model& m) {                                                              \
        return active_from_model<Entity>(m, ActiveState::Unchanged);                                                   \
    }                                                                                                                  \
    ActiveModel ActiveModel::from_model_set(const Model& m) { return active_from_model<Entity>(m, ActiveState::Set); } \
    Entry ActiveModel::get(Column c) const { return active_get<Entity>(*this, c); }                                    \
    Entry ActiveModel::take(Column c) { return active_take<Entity>(*this, c); }                                        \
    RelationDef Entity::relation_def(Relation r) {                                                                     \
        using enum ForeignKeyAction;                                                                                   \
        switch (r) { RELATIONS(TOLVANE_DB_RELATION_CASE) }                                                             \
        return {};                                                                                                     \
    }                                                                                                                  \
    }
