// Template parts of pg.h: typed column reads and the transaction helper.
#pragma once

namespace platform::pg {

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

// The transaction steps; they need the connection's state, which stays private.
struct ConnectionAccess {
    // A leased connection with BEGIN done. BEGIN alone changes nothing, so a
    // connection found dead is replaced and BEGIN tried once more.
    static asio::awaitable<Result<Lease>> begin(Pool& pool);
    // COMMIT (when `commit`) or ROLLBACK. A COMMIT that the server turns into a
    // rollback (a statement inside had failed) is reported as an error.
    static asio::awaitable<Result<Unit>> finish(Connection& conn, bool commit);
};

}  // namespace detail

template <class T>
Result<std::optional<T>> Row::get_opt(int col) const {
    if (col < 0 || col >= columns()) return platform::unexpected(column_error(col, "does not exist"));
    if (is_null(col)) return std::optional<T>();
    std::optional<T> value(std::in_place);
    if (!detail::parse_text(raw(col), *value)) {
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

template <class T>
asio::awaitable<Result<T>> transaction(Pool& pool,
                                       std::function<asio::awaitable<Result<T>>(Connection&)> body) {
    auto lease = co_await detail::ConnectionAccess::begin(pool);
    if (!lease) co_return platform::unexpected(std::move(lease).error());
    Result<T> result = co_await body(**lease);
    auto end = co_await detail::ConnectionAccess::finish(**lease, result.has_value());
    if (result && !end) co_return platform::unexpected(std::move(end).error());
    co_return result;
}

}  // namespace platform::pg
