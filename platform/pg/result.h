// What a statement answers: an error value, or its rows read as typed values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/common/expected.h"

struct pg_result;  // libpq's PGresult

namespace platform::pg {

struct Error {
    std::string message;   // PostgreSQL's primary message, or the client's own
    std::string sqlstate;  // five-character SQLSTATE ("23505" ...); empty for client-side errors
    bool connection_lost = false;
    bool timed_out = false;  // a client-side deadline passed (a free connection of the pool)

    // Display form: the message alone.
    const std::string& to_string() const { return message; }
};

// The database could not be reached or did not answer in time (connection
// lost, a connect, pool or statement deadline, the server shutting down or
// not yet accepting connections), as opposed to refusing the statement: the
// same work may succeed once the database answers again.
bool is_unavailable(const Error& error);

template <class T>
using Result = platform::Expected<T, Error>;

// One row of a result. Cheap to copy (shares the result).
class Row {
public:
    Row(std::shared_ptr<const pg_result> res, int row);

    int columns() const { return columns_; }
    std::optional<int> find(std::string_view column_name) const;
    std::string_view column_name(int col) const;
    bool is_null(int col) const;
    std::string_view raw(int col) const;

    // Typed reading. Supported T: int16_t, int32_t, int64_t, bool, double,
    // std::string, std::vector<int16_t>, std::vector<int32_t>, std::vector<int64_t>.
    // Arrays are one-dimensional; a NULL element is an error.
    // Enumeration columns are read as std::string (their text form).
    template <class T>
    Result<std::optional<T>> get_opt(int col) const;
    template <class T>
    Result<T> get(int col) const;  // NULL is an error
    // By name; a column missing from the result reads like NULL.
    template <class T>
    Result<std::optional<T>> get_opt(std::string_view column_name) const;

private:
    // The text of cell `col` (a column of the result); nullopt for NULL.
    std::optional<std::string_view> cell(int col) const;
    Error column_error(int col, std::string_view what) const;
    Error conversion_error(int col, const char* type) const;

    friend class QueryResult;

    std::shared_ptr<const pg_result> res_;
    int row_;
    int columns_;  // asked once: every cell read checks against it
};

class QueryResult {
public:
    QueryResult() = default;
    explicit QueryResult(std::shared_ptr<const pg_result> res);

    std::size_t size() const { return rows_; }
    bool empty() const { return rows_ == 0; }
    Row operator[](std::size_t i) const { return Row(res_, static_cast<int>(i)); }
    // Rows affected by INSERT/UPDATE/DELETE (0 for other statements).
    std::uint64_t affected() const;

    // Walks the rows with one Row moved along, so that a loop over many rows
    // does not share the result anew for each (`for (const auto& row : rows)`).
    class iterator {
    public:
        iterator(const QueryResult* r, std::size_t i) : row_(r->res_, static_cast<int>(i)) {}
        const Row& operator*() const { return row_; }
        const Row* operator->() const { return &row_; }
        iterator& operator++() { ++row_.row_; return *this; }
        bool operator!=(const iterator& o) const { return row_.row_ != o.row_.row_; }
        bool operator==(const iterator& o) const { return row_.row_ == o.row_.row_; }
    private:
        Row row_;
    };
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, rows_}; }

private:
    std::shared_ptr<const pg_result> res_;
    std::size_t rows_ = 0;
};

namespace detail {

// Text-format readers; false when the text is not a value of the type.
bool parse_text(std::string_view text, std::int16_t& out);
bool parse_text(std::string_view text, std::int32_t& out);
bool parse_text(std::string_view text, std::int64_t& out);
bool parse_text(std::string_view text, bool& out);
bool parse_text(std::string_view text, double& out);
bool parse_text(std::string_view text, std::string& out);
bool parse_text(std::string_view text, std::vector<std::int16_t>& out);
bool parse_text(std::string_view text, std::vector<std::int32_t>& out);
bool parse_text(std::string_view text, std::vector<std::int64_t>& out);

// SQL name of a readable type, for error messages.
template <class T>
struct SqlName;
template <> struct SqlName<std::int16_t> { static constexpr const char* value = "smallint"; };
template <> struct SqlName<std::int32_t> { static constexpr const char* value = "integer"; };
template <> struct SqlName<std::int64_t> { static constexpr const char* value = "bigint"; };
template <> struct SqlName<bool> { static constexpr const char* value = "boolean"; };
template <> struct SqlName<double> { static constexpr const char* value = "double precision"; };
template <> struct SqlName<std::string> { static constexpr const char* value = "text"; };
template <> struct SqlName<std::vector<std::int16_t>> { static constexpr const char* value = "smallint[]"; };
template <> struct SqlName<std::vector<std::int32_t>> { static constexpr const char* value = "integer[]"; };
template <> struct SqlName<std::vector<std::int64_t>> { static constexpr const char* value = "bigint[]"; };

}  // namespace detail

template <class T>
Result<std::optional<T>> Row::get_opt(int col) const {
    if (col < 0 || col >= columns()) return platform::unexpected(column_error(col, "does not exist"));
    const auto text = cell(col);
    if (!text) return std::optional<T>();
    std::optional<T> value(std::in_place);
    if (!detail::parse_text(*text, *value)) {
        return platform::unexpected(conversion_error(col, detail::SqlName<T>::value));
    }
    return value;
}

template <class T>
Result<T> Row::get(int col) const {
    auto value = get_opt<T>(col);
    if (!value) return platform::unexpected(std::move(value).error());
    if (!*value) return platform::unexpected(column_error(col, "is NULL"));
    return std::move(**value);
}

template <class T>
Result<std::optional<T>> Row::get_opt(std::string_view column_name) const {
    auto col = find(column_name);
    if (!col) return std::optional<T>();
    return get_opt<T>(*col);
}

}  // namespace platform::pg
