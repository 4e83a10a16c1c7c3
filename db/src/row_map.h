// Results that are not whole table rows (joins, counts, aggregates) read into
// plain structs, declared the way the entities declare their columns: once,
// as a list of (result column name, struct field).
//
//   struct TrackEvent {
//       std::int64_t id = 0;
//       std::optional<std::int16_t> season_id;
//       static constexpr auto fields = std::tuple{
//           tolvane_db::field("id", &TrackEvent::id),
//           tolvane_db::field("season_id", &TrackEvent::season_id)};
//   };
//   auto rows = co_await tolvane_db::query_records<TrackEvent>(db, sql, params);  // Result<std::vector<TrackEvent>>
//
// Unlike an entity row, a record is strict: a column the result does not
// carry is an error (a misspelt alias never reads as NULL), and so is NULL in
// a field that is not optional.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "db/src/crud.h"
#include "db/src/entity/core.h"

namespace tolvane_db {

template <class R, class T>
struct RecordField {
    using value_type = T;
    std::string_view name;
    T R::*member;
};

// One field of a record: the result column `name` goes into `member`.
template <class R, class T>
constexpr RecordField<R, T> field(std::string_view name, T R::*member) {
    return {name, member};
}

namespace detail {

template <class T>
struct Unsigned : std::false_type {};
template <>
struct Unsigned<std::uint32_t> : std::true_type {};
template <>
struct Unsigned<std::uint64_t> : std::true_type {};

// Reads one column that the result carries into a value of type T (not optional).
template <class T>
Result<std::optional<T>> read_column(const platform::pg::Row& row, int col) {
    if constexpr (std::is_same_v<T, entity::RecordType>) {
        auto text = row.get_opt<std::string>(col);
        if (!text) return platform::unexpected(std::move(text).error());
        if (!*text) return std::optional<T>{};
        auto v = entity::RecordType::try_from_value(**text);
        if (!v) return platform::unexpected(std::move(v).error());
        return std::optional<T>{*v};
    } else if constexpr (Unsigned<T>::value) {
        // Counts arrive as bigint; a negative or too large one is not a value of the field.
        auto v = row.get_opt<std::int64_t>(col);
        if (!v) return platform::unexpected(std::move(v).error());
        if (!*v) return std::optional<T>{};
        if (**v < 0 || static_cast<std::uint64_t>(**v) > std::numeric_limits<T>::max()) {
            return platform::unexpected(client_error(
                fmt::format("The value {} of column '{}' does not fit its field", **v, row.column_name(col))));
        }
        return std::optional<T>{static_cast<T>(**v)};
    } else {
        return row.get_opt<T>(col);
    }
}

}  // namespace detail

// Where the fields of record R stand in a result, in field order; -1 for a
// column the result does not carry. The same for every row of one result.
template <class R>
using RecordPlaces = std::array<int, std::tuple_size_v<std::decay_t<decltype(R::fields)>>>;

template <class R>
RecordPlaces<R> record_places(const platform::pg::Row& row) {
    RecordPlaces<R> places{};
    std::apply(
        [&](const auto&... f) {
            std::size_t i = 0;
            ((places[i++] = row.find(f.name).value_or(-1)), ...);
        },
        R::fields);
    return places;
}

// Reads one result row into record R through R::fields, its columns at `places`.
template <class R>
Result<R> read_record_at(const platform::pg::Row& row, const RecordPlaces<R>& places) {
    R record{};
    std::optional<Error> failure;
    std::apply(
        [&](const auto&... f) {
            std::size_t i = 0;
            auto one = [&](const auto& fd) {
                const int col = places[i++];
                if (failure) return;
                if (col < 0) {
                    failure = client_error(fmt::format("The result has no column '{}'", fd.name));
                    return;
                }
                using T = typename std::decay_t<decltype(fd)>::value_type;
                using Base = typename entity::Nullable<T>::base;
                auto v = detail::read_column<Base>(row, col);
                if (!v) {
                    failure = std::move(v).error();
                    return;
                }
                if constexpr (entity::Nullable<T>::value) {
                    record.*fd.member = std::move(*v);
                } else {
                    if (!*v) {
                        failure = client_error(fmt::format("Unexpected NULL in column '{}'", fd.name));
                        return;
                    }
                    record.*fd.member = std::move(**v);
                }
            };
            (one(f), ...);
        },
        R::fields);
    if (failure) return platform::unexpected(std::move(*failure));
    return record;
}

// Reads one result row into record R through R::fields.
template <class R>
Result<R> read_record(const platform::pg::Row& row) {
    return read_record_at<R>(row, record_places<R>(row));
}

// Every row of a result as records; the first row that cannot be read fails
// the whole. The columns are found by name once per result.
template <class R>
Result<std::vector<R>> read_records(const platform::pg::QueryResult& rows) {
    std::vector<R> out;
    if (rows.empty()) return out;
    const auto places = record_places<R>(rows[0]);
    out.reserve(rows.size());
    for (const auto& row : rows) {
        auto r = read_record_at<R>(row, places);
        if (!r) return platform::unexpected(std::move(r).error());
        out.push_back(std::move(*r));
    }
    return out;
}

// Runs one statement and reads all its rows as records.
template <class R, Database Db>
asio::awaitable<Result<std::vector<R>>> query_records(Db& db, std::string_view sql,
                                                      const platform::pg::Params& params = {}) {
    auto rows = co_await db.query(sql, params);
    if (!rows) co_return platform::unexpected(std::move(rows).error());
    co_return read_records<R>(*rows);
}

}  // namespace tolvane_db
