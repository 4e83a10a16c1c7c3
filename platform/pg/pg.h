// Asynchronous PostgreSQL client over libpq, driven on an Asio executor.
//
// Every statement is sent with bound parameters (text format); SQL text is
// never assembled from outside input. Statements are prepared once per
// connection and reused. A connection that breaks is dropped from the pool
// and replaced by a fresh one on the next demand.
//
// Every wait on the server has a time limit (ConnectionLimits, PoolOptions):
// opening a connection, each statement (on the server and, as a backstop, on
// the client) and the wait for a free pooled connection. A limit that passes
// is an error value like any other database failure.
#pragma once

#include <utility>  // before Asio (g++ 12)

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/common/expected.h"

struct pg_result;  // libpq's PGresult

namespace platform::pg {

namespace asio = boost::asio;

struct Error {
    std::string message;   // PostgreSQL's primary message, or the client's own
    std::string sqlstate;  // five-character SQLSTATE ("23505" ...); empty for client-side errors
    bool connection_lost = false;

    // Display form: the message alone.
    const std::string& to_string() const { return message; }
};

template <class T>
using Result = platform::Expected<T, Error>;

// One bound parameter in text format, or NULL.
class Param {
public:
    Param(std::nullopt_t) {}
    Param(std::int16_t v);
    Param(std::int32_t v);
    Param(std::int64_t v);
    Param(std::uint16_t v);
    Param(bool v);
    Param(double v);
    Param(std::string v) : text_(std::move(v)) {}
    Param(std::string_view v) : text_(std::string(v)) {}
    Param(const char* v) : text_(std::string(v)) {}
    Param(const std::vector<std::int16_t>& v);  // array literal {1,2,3}
    Param(const std::vector<std::int32_t>& v);
    Param(const std::vector<std::int64_t>& v);
    template <class T>
    Param(const std::optional<T>& v) {
        if (v) *this = Param(*v);
    }

    const std::optional<std::string>& text() const { return text_; }

private:
    std::optional<std::string> text_;
};
using Params = std::vector<Param>;

// Values given one by one, as in query(sql, a, b): g++ 12 cannot keep a braced
// list such as query(sql, {a, b}) alive across co_await (it rejects the code),
// so inside coroutines either name a Params variable or pass the values directly.
template <class... Args>
concept ParamValues = sizeof...(Args) > 0 && (std::is_constructible_v<Param, Args &&> && ...);

template <class... Args>
Params make_params(Args&&... args) {
    Params params;
    params.reserve(sizeof...(Args));
    (params.emplace_back(std::forward<Args>(args)), ...);
    return params;
}

// One row of a result. Cheap to copy (shares the result).
class Row {
public:
    Row(std::shared_ptr<const pg_result> res, int row) : res_(std::move(res)), row_(row) {}

    int columns() const;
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
    Error column_error(int col, std::string_view what) const;
    Error conversion_error(int col, const char* type) const;

    std::shared_ptr<const pg_result> res_;
    int row_;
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

    class iterator {
    public:
        iterator(const QueryResult* r, std::size_t i) : r_(r), i_(i) {}
        Row operator*() const { return (*r_)[i_]; }
        iterator& operator++() { ++i_; return *this; }
        bool operator!=(const iterator& o) const { return i_ != o.i_; }
        bool operator==(const iterator& o) const { return i_ == o.i_; }
    private:
        const QueryResult* r_;
        std::size_t i_;
    };
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, rows_}; }

private:
    std::shared_ptr<const pg_result> res_;
    std::size_t rows_ = 0;
};

// Time limits of one connection; zero means no limit.
struct ConnectionLimits {
    // Establishing the connection, authentication included (libpq leaves its
    // own connect_timeout unapplied to non-blocking connects).
    std::chrono::milliseconds connect{5000};
    // The server's limit on one statement (its statement_timeout, sent when
    // the connection opens); a statement past it fails with SQLSTATE 57014 and
    // the connection stays usable.
    std::chrono::milliseconds statement{5000};
    // The client's limit on the answer to one statement, for a server or a
    // network that does not answer at all: the statement is cancelled and the
    // connection dropped. Longer than `statement`, so the server speaks first.
    std::chrono::milliseconds answer{8000};
};

class ConnectionImpl;
namespace detail {
struct ConnectionAccess;
}

// One server connection. Used by one coroutine at a time (the pool hands it out).
class Connection {
public:
    explicit Connection(std::unique_ptr<ConnectionImpl> impl);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens a connection from a libpq connection URI; the error never carries the password.
    static asio::awaitable<Result<std::unique_ptr<Connection>>> open(asio::any_io_executor ex, std::string uri,
                                                                      ConnectionLimits limits = {});

    // One statement with bound parameters; prepared on first use and reused.
    asio::awaitable<Result<QueryResult>> query(std::string_view sql, const Params& params = {});
    template <class... Args>
        requires ParamValues<Args...>
    asio::awaitable<Result<QueryResult>> query(std::string_view sql, Args&&... args) {
        return query_owned(sql, make_params(std::forward<Args>(args)...));
    }

    // Several fixed statements in one simple-query round trip, no parameters.
    // Only for SQL text that is part of the program (schema and migrations).
    asio::awaitable<Result<Unit>> execute_script(std::string_view sql);

    bool is_broken() const;

private:
    friend class Pool;
    friend struct detail::ConnectionAccess;
    asio::awaitable<Result<QueryResult>> query_owned(std::string_view sql, Params params);
    std::unique_ptr<ConnectionImpl> impl_;
};

struct PoolOptions {
    std::size_t max_connections = 10;
    // The longest wait for a free connection when all are in use; zero means no limit.
    std::chrono::milliseconds acquire_timeout{5000};
    ConnectionLimits limits;
};

class Pool;

// A connection borrowed from the pool; goes back (or is dropped when broken) on destruction.
class Lease {
public:
    Lease() = default;
    Lease(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn);
    Lease(Lease&&) noexcept;
    Lease& operator=(Lease&&) noexcept;
    ~Lease();

    Connection& operator*() { return *conn_; }
    Connection* operator->() { return conn_.get(); }

private:
    void release();
    std::shared_ptr<Pool> pool_;
    std::unique_ptr<Connection> conn_;
};

class Pool : public std::enable_shared_from_this<Pool> {
public:
    // Opens the pool and one first connection, so a bad address fails here.
    static asio::awaitable<Result<std::shared_ptr<Pool>>> open(asio::any_io_executor ex, std::string uri,
                                                                PoolOptions options = {});

    // Waits (without blocking a thread) until a connection is free, at most
    // the pool's acquire_timeout.
    asio::awaitable<Result<Lease>> acquire();

    // Convenience: acquire, run one statement, release.
    asio::awaitable<Result<QueryResult>> query(std::string_view sql, const Params& params = {});
    template <class... Args>
        requires ParamValues<Args...>
    asio::awaitable<Result<QueryResult>> query(std::string_view sql, Args&&... args) {
        return query_owned(sql, make_params(std::forward<Args>(args)...));
    }

    // Internal: the pool's shared state, reachable only through the implementation.
    struct State;
    explicit Pool(std::shared_ptr<State> state);
    ~Pool();
    void give_back(std::unique_ptr<Connection> conn);

private:
    asio::awaitable<Result<QueryResult>> query_owned(std::string_view sql, Params params);
    std::shared_ptr<State> state_;
};

using PoolHandle = std::shared_ptr<Pool>;

// Runs `body` between BEGIN and COMMIT on one leased connection. An error
// from `body` (or from COMMIT) rolls the transaction back and is returned.
// Rule (g++ 12): name the std::function first, then co_await; a lambda with a
// by-value capture converted inside the co_await expression is freed twice.
template <class T>
asio::awaitable<Result<T>> transaction(Pool& pool,
                                       std::function<asio::awaitable<Result<T>>(Connection&)> body);

}  // namespace platform::pg

#include "platform/pg/pg_inl.h"
