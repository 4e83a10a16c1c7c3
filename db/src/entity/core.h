// The one mechanism behind every entity module: each table lists its columns
// once (name, row field, change-set entry, key and identity marks) and these
// templates derive from that list the row reader, the JSON form, the change
// set's entries, the SQL expressions and the column definitions.
#pragma once

#include <utility>  // before Asio (g++ 12)

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "entity/sea_orm_active_enums.h"
#include "platform/common/expected.h"
#include "platform/pg/pg.h"

namespace tolvane_db {

using Error = platform::pg::Error;
template <class T>
using Result = platform::pg::Result<T>;
using platform::Unit;

// An error found by this library rather than by the server (no SQLSTATE).
inline Error client_error(std::string message) { return Error{std::move(message), {}, false}; }

// Identifiers in SQL are program constants, always double-quoted.
inline std::string quote_ident(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace tolvane_db

namespace tolvane_db::entity {

using sea_orm_active_enums::RecordType;

// ---------------------------------------------------------------------------
// Change-set entries.

enum class ActiveState { NotSet, Set, Unchanged };

// A field type and whether it is an optional (nullable) one.
template <class T>
struct Nullable {
    using base = T;
    static constexpr bool value = false;
};
template <class T>
struct Nullable<std::optional<T>> {
    using base = T;
    static constexpr bool value = true;
};

struct SetNullTag {};

struct NotSetTag {};
// An entry without a value: the column is left out.
inline constexpr NotSetTag NotSet{};

template <class T>
class ActiveValue {
public:
    using value_type = T;

    ActiveValue() = default;
    ActiveValue(NotSetTag) {}
    ActiveValue(SetNullTag)
        requires Nullable<T>::value
        : state_(ActiveState::Set), value_(T{}) {}
    ActiveValue(ActiveState state, T value) : state_(state), value_(std::move(value)) {}
    // Set(3) into an entry of an optional column, Set("x") into a text column, ...
    template <class U>
        requires(!std::is_same_v<U, T> && std::is_constructible_v<T, U>)
    ActiveValue(ActiveValue<U> other) : state_(other.state()) {
        if (auto v = std::move(other).take()) value_.emplace(std::move(*v));
    }

    ActiveState state() const { return state_; }
    bool is_set() const { return state_ == ActiveState::Set; }
    bool is_unchanged() const { return state_ == ActiveState::Unchanged; }
    bool is_not_set() const { return state_ == ActiveState::NotSet; }
    // Set or unchanged: the entry has a value.
    bool has_value() const { return value_.has_value(); }
    const T& value() const { return *value_; }

    // The value, leaving the entry not set.
    std::optional<T> take() && {
        state_ = ActiveState::NotSet;
        return std::exchange(value_, std::nullopt);
    }
    std::optional<T> take() & {
        state_ = ActiveState::NotSet;
        return std::exchange(value_, std::nullopt);
    }

    bool operator==(const ActiveValue&) const = default;

private:
    ActiveState state_ = ActiveState::NotSet;
    std::optional<T> value_;
};

// A value to write.
template <class T>
ActiveValue<std::decay_t<T>> Set(T&& v) {
    return {ActiveState::Set, std::forward<T>(v)};
}
// Set(std::nullopt): NULL into a nullable column.
inline SetNullTag Set(std::nullopt_t) { return {}; }
// The value as stored: identifies the row, not written by an update.
template <class T>
ActiveValue<std::decay_t<T>> Unchanged(T&& v) {
    return {ActiveState::Unchanged, std::forward<T>(v)};
}

// One entry as a database value: what `ActiveModel::get` and `take` give.
struct Entry {
    ActiveState state = ActiveState::NotSet;
    platform::pg::Param value = std::nullopt;  // NULL when absent or not set
};

// ---------------------------------------------------------------------------
// Column types.

enum class SqlType { SmallInt, Integer, BigInt, Text, SmallIntArray, IntegerArray, RecordType };

template <class T>
struct ColumnTraits;
template <>
struct ColumnTraits<std::int16_t> {
    static constexpr SqlType type = SqlType::SmallInt;
};
template <>
struct ColumnTraits<std::int32_t> {
    static constexpr SqlType type = SqlType::Integer;
};
template <>
struct ColumnTraits<std::int64_t> {
    static constexpr SqlType type = SqlType::BigInt;
};
template <>
struct ColumnTraits<std::string> {
    static constexpr SqlType type = SqlType::Text;
};
template <>
struct ColumnTraits<std::vector<std::int16_t>> {
    static constexpr SqlType type = SqlType::SmallIntArray;
};
template <>
struct ColumnTraits<std::vector<std::int32_t>> {
    static constexpr SqlType type = SqlType::IntegerArray;
};
template <>
struct ColumnTraits<RecordType> {
    static constexpr SqlType type = SqlType::RecordType;
};


// The SQL text of a type ("smallint", "integer[]", "\"record_type\"").
std::string sql_type_text(SqlType type);

// The value expression written into a column (Column::save_as): an enumeration
// value travels as text and is cast to its type.
std::string save_as(SqlType type, std::string_view value_expr);
// The expression a column is read with (Column::select_as): the column itself.
// An enumeration value arrives as its label in the text result format, so it
// needs no cast; a cast would also put a text column of the same name in the
// select list, and ORDER BY "record_type" would then sort by the text rather
// than in the enumeration's declared order.
std::string select_as(SqlType type, std::string_view column_expr);

// ---------------------------------------------------------------------------
// Column lists.

enum ColumnFlags : unsigned {
    kPlain = 0,
    kKey = 1,       // part of the primary key (key order is column order)
    kIdentity = 2,  // generated by default as identity
};

// A column's definition (Column::def): name, SQL type, nullability, marks.
struct ColumnInfo {
    std::string_view name;
    SqlType type;
    bool nullable;
    bool key;
    bool identity;
};

template <class M, class AM, class T>
struct ColumnDef {
    using value_type = T;
    using base_type = typename Nullable<T>::base;
    static constexpr bool nullable = Nullable<T>::value;
    static constexpr SqlType sql_type = ColumnTraits<base_type>::type;

    std::string_view name;
    T M::*field;
    ActiveValue<T> AM::*entry;
    unsigned flags = kPlain;

    constexpr bool key() const { return (flags & kKey) != 0; }
    constexpr ColumnInfo info() const { return {name, sql_type, nullable, key(), (flags & kIdentity) != 0}; }
};

template <class M, class AM, class T>
constexpr ColumnDef<M, AM, T> column(std::string_view name, T M::*field, ActiveValue<T> AM::*entry,
                                     unsigned flags = kPlain) {
    return {name, field, entry, flags};
}

// Calls f(column_def, index) for every column of entity E, in column order.
template <class E, class F>
constexpr void for_each_column(F&& f) {
    std::apply(
        [&](const auto&... col) {
            std::size_t i = 0;
            (f(col, i++), ...);
        },
        E::columns);
}

template <class E>
inline constexpr std::size_t column_count = std::tuple_size_v<std::decay_t<decltype(E::columns)>>;

template <class E>
constexpr std::array<ColumnInfo, column_count<E>> column_infos() {
    return std::apply([](const auto&... col) { return std::array<ColumnInfo, column_count<E>>{col.info()...}; },
                      E::columns);
}

template <class E>
inline constexpr std::size_t key_count = [] {
    std::size_t n = 0;
    for (const auto& c : column_infos<E>()) n += c.key ? 1 : 0;
    return n;
}();

template <class E>
constexpr ColumnInfo column_def(typename E::Column c) {
    return column_infos<E>()[static_cast<std::size_t>(c)];
}

template <class E>
constexpr std::string_view column_name(typename E::Column c) {
    return column_def<E>(c).name;
}

// ---------------------------------------------------------------------------
// Relations.

enum class RelationKind { BelongsTo, HasMany };
enum class ForeignKeyAction { Restrict, Cascade, SetNull, NoAction, SetDefault };

std::string_view action_sql(ForeignKeyAction a);

struct RelationDef {
    RelationKind kind;
    std::string_view from_table;
    std::vector<std::string_view> from_columns;
    std::string_view to_table;
    std::vector<std::string_view> to_columns;
    std::optional<ForeignKeyAction> on_delete;
    std::optional<ForeignKeyAction> on_update;
    std::optional<std::string_view> fk_name;  // none of the tables gives one
};

// The has-many side of another table's belongs-to member: the two sides swapped, no actions.
RelationDef reversed(const RelationDef& belongs_to);

// ---------------------------------------------------------------------------
// Values.

namespace detail {

template <class U>
platform::pg::Param to_param(const U& v) {
    if constexpr (Nullable<U>::value) {
        if (!v) return platform::pg::Param(std::nullopt);
        return to_param(*v);
    } else if constexpr (std::is_same_v<U, RecordType>) {
        return platform::pg::Param(v.db_text());
    } else {
        return platform::pg::Param(v);
    }
}

template <class U>
nlohmann::ordered_json to_json_value(const U& v) {
    if constexpr (Nullable<U>::value) {
        if (!v) return nullptr;
        return to_json_value(*v);
    } else if constexpr (std::is_same_v<U, RecordType>) {
        return std::string(v.json_text());
    } else if constexpr (std::is_same_v<U, std::vector<std::int16_t>> ||
                         std::is_same_v<U, std::vector<std::int32_t>>) {
        auto arr = nlohmann::ordered_json::array();
        for (auto x : v) arr.push_back(x);
        return arr;
    } else {
        return v;
    }
}

// Reads one column as an optional value of its base type; a missing column reads as NULL.
template <class U>
Result<std::optional<U>> read_value(const platform::pg::Row& row, const std::string& name) {
    if constexpr (std::is_same_v<U, RecordType>) {
        auto text = row.get_opt<std::string>(name);
        if (!text) return platform::unexpected(std::move(text).error());
        if (!text->has_value()) return std::optional<RecordType>{};
        auto v = RecordType::try_from_value(**text);
        if (!v) return platform::unexpected(std::move(v).error());
        return std::optional<RecordType>{*v};
    } else {
        return row.get_opt<U>(name);
    }
}

}  // namespace detail

// The text of the absent side of a left join.
inline constexpr std::string_view kNestedModelNull = "All fields of nested model are null";

// Model::from_query_result_nullable: the row, no row (nullopt), or an error.
template <class E>
Result<std::optional<typename E::Model>> read_model_nullable(const platform::pg::Row& row,
                                                             std::string_view prefix) {
    using M = typename E::Model;
    M model{};
    bool any_value = false;
    std::optional<std::string_view> first_missing;
    std::optional<Error> failure;
    for_each_column<E>([&](const auto& col, std::size_t) {
        using Col = std::decay_t<decltype(col)>;
        if (failure) return;
        auto v = detail::read_value<typename Col::base_type>(row, std::string(prefix) + std::string(col.name));
        if (!v) {
            failure = std::move(v).error();
            return;
        }
        if (v->has_value()) {
            any_value = true;
            model.*col.field = std::move(**v);
        } else if (!Col::nullable && !first_missing) {
            first_missing = col.name;
        }
    });
    if (failure) return platform::unexpected(std::move(*failure));
    if (!any_value) return std::optional<M>{};
    if (first_missing) {
        return platform::unexpected(client_error(fmt::format("Missing value for column '{}'", *first_missing)));
    }
    return std::optional<M>{std::move(model)};
}

// Model::from_query_result: no row becomes an error.
template <class E>
Result<typename E::Model> read_model(const platform::pg::Row& row, std::string_view prefix) {
    auto r = read_model_nullable<E>(row, prefix);
    if (!r) return platform::unexpected(std::move(r).error());
    if (!r->has_value()) {
        return platform::unexpected(
            client_error(fmt::format("A null value was encountered while decoding {}", kNestedModelNull)));
    }
    return std::move(**r);
}

// The JSON form: keys in column order, every key present, null for absent.
template <class E>
nlohmann::ordered_json model_json(const typename E::Model& m) {
    auto j = nlohmann::ordered_json::object();
    for_each_column<E>(
        [&](const auto& col, std::size_t) { j[std::string(col.name)] = detail::to_json_value(m.*col.field); });
    return j;
}

// A change set made from a stored row: every entry unchanged.
template <class E>
typename E::ActiveModel active_from_model(const typename E::Model& m) {
    typename E::ActiveModel am;
    for_each_column<E>([&](const auto& col, std::size_t) { am.*col.entry = Unchanged(m.*col.field); });
    return am;
}

// ActiveModel::get: one entry with its value as a database value.
template <class E>
Entry active_get(const typename E::ActiveModel& am, typename E::Column c) {
    Entry out;
    for_each_column<E>([&](const auto& col, std::size_t i) {
        if (i != static_cast<std::size_t>(c)) return;
        const auto& e = am.*col.entry;
        out.state = e.state();
        if (e.has_value()) out.value = detail::to_param(e.value());
    });
    return out;
}

// ActiveModel::take: as get, and the entry becomes not set.
template <class E>
Entry active_take(typename E::ActiveModel& am, typename E::Column c) {
    Entry out = active_get<E>(am, c);
    for_each_column<E>([&](const auto& col, std::size_t i) {
        if (i == static_cast<std::size_t>(c)) am.*col.entry = NotSet;
    });
    return out;
}

// Builds a change set with every entry set from a complete row.
template <class E>
typename E::ActiveModel active_set_from_model(const typename E::Model& m) {
    typename E::ActiveModel am;
    for_each_column<E>([&](const auto& col, std::size_t) { am.*col.entry = Set(m.*col.field); });
    return am;
}

}  // namespace tolvane_db::entity

// The members every entity module declares the same way.
//
// In `Model`: from_query_result(row, prefix) reads the columns named prefix +
// column name (a missing column reads as NULL); from_query_result_nullable
// gives nullopt for a row whose every column is NULL or missing.
#define TOLVANE_DB_MODEL_MEMBERS                                                                        \
    static Result<Model> from_query_result(const platform::pg::Row& row, std::string_view prefix = {}); \
    static Result<std::optional<Model>> from_query_result_nullable(const platform::pg::Row& row,        \
                                                                   std::string_view prefix = {});       \
    bool operator==(const Model&) const = default;

// In `ActiveModel`: from_model gives every entry unchanged (the stored row, to
// update by setting entries), from_model_set every entry set (a row to insert);
// get and take give one entry as a database value.
#define TOLVANE_DB_ACTIVE_MODEL_MEMBERS                  \
    static ActiveModel from_model(const Model& m);       \
    static ActiveModel from_model_set(const Model& m);   \
    Entry get(Column c) const;                           \
    Entry take(Column c);                                \
    bool operator==(const ActiveModel&) const = default;

// In `Entity`, the table marker of module `module_name`.
#define TOLVANE_DB_ENTITY_MEMBERS(module_name)                                           \
    using Model = module_name::Model;                                                    \
    using ActiveModel = module_name::ActiveModel;                                        \
    using Column = module_name::Column;                                                  \
    using Relation = module_name::Relation;                                              \
    static constexpr std::string_view table_name = #module_name;                         \
    static constexpr std::string_view module_path = "tolvane_db::entity::" #module_name; \
    static constexpr auto relation_members = RelationIter;                               \
    static RelationDef relation_def(Relation r);

// After `Entity`: Column::def and Relation::def.
#define TOLVANE_DB_ENTITY_FUNCTIONS                                             \
    inline constexpr ColumnInfo def(Column c) { return column_def<Entity>(c); } \
    inline RelationDef def(Relation r) { return Entity::relation_def(r); }

// The JSON form, for the tables that have one: keys in column order, null for absent values.
#define TOLVANE_DB_ENTITY_JSON_FUNCTIONS                     \
    nlohmann::ordered_json to_json(const Model& m);          \
    void to_json(nlohmann::ordered_json& j, const Model& m);

// The members every entity module defines the same way, placed in its .cpp
// inside the module's namespace.
#define TOLVANE_DB_ENTITY_COMMON_DEFINITIONS                                                             \
    Result<Model> Model::from_query_result(const platform::pg::Row& row, std::string_view prefix) {      \
        return read_model<Entity>(row, prefix);                                                          \
    }                                                                                                    \
    Result<std::optional<Model>> Model::from_query_result_nullable(const platform::pg::Row& row,         \
                                                                   std::string_view prefix) {            \
        return read_model_nullable<Entity>(row, prefix);                                                 \
    }                                                                                                    \
    ActiveModel ActiveModel::from_model(const Model& m) { return active_from_model<Entity>(m); }         \
    ActiveModel ActiveModel::from_model_set(const Model& m) { return active_set_from_model<Entity>(m); } \
    Entry ActiveModel::get(Column c) const { return active_get<Entity>(*this, c); }                      \
    Entry ActiveModel::take(Column c) { return active_take<Entity>(*this, c); }

#define TOLVANE_DB_ENTITY_JSON_DEFINITIONS                                                 \
    nlohmann::ordered_json to_json(const Model& m) { return model_json<Entity>(m); }       \
    void to_json(nlohmann::ordered_json& j, const Model& m) { j = model_json<Entity>(m); }
