// One server connection, driven on an Asio executor without blocking a thread.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/pg/params.h"
#include "platform/pg/result.h"

namespace platform::pg {

namespace asio = boost::asio;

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

// Statements sent together in one flush, so that they cost one round trip
// between them, and answered in order. They run as PostgreSQL runs a pipeline
// up to its sync point: the first error skips the statements after it, and
// statements outside a transaction block form one implicit transaction, undone
// as a whole (a block begun inside and not ended stays open until ROLLBACK).
class Pipeline {
public:
    // Queues a statement; answers its place among the answers.
    std::size_t add(std::string sql, Params params = {}) {
        statements_.emplace_back(std::move(sql), std::move(params));
        return statements_.size() - 1;
    }
    template <class... Args>
        requires ParamValues<Args...>
    std::size_t add(std::string sql, Args&&... args) {
        return add(std::move(sql), make_params(std::forward<Args>(args)...));
    }
    std::size_t size() const { return statements_.size(); }

private:
    friend class Connection;
    std::vector<std::pair<std::string, Params>> statements_;
};

// The first failed answer of a pipeline among those from `first` to `last`
// (all of them by default), or null: the statements after a failure were
// skipped, so the first one decides.
const Error* first_failure(const std::vector<Result<QueryResult>>& answers, std::size_t first = 0,
                           std::size_t last = SIZE_MAX);

// Pipelines flushed to the server by this process so far, one round trip each
// (a statement alone is a pipeline of one); for tests and benchmarks.
std::uint64_t round_trips();

class ConnectionImpl;
class Pool;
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

    // The pipeline's statements, each prepared on first use like query's, in one
    // flush under one answer limit: one answer per statement, in order. A
    // statement skipped after an earlier error answers an error saying so; a
    // failed connection is every unanswered statement's error.
    asio::awaitable<std::vector<Result<QueryResult>>> run(const Pipeline& pipeline);

    // Several fixed statements in one simple-query round trip, no parameters.
    // Only for SQL text that is part of the program (schema and migrations).
    asio::awaitable<Result<Unit>> execute_script(std::string_view sql);

    bool is_broken() const;
    // The last failure came before anything of its statements left for the
    // server: running them again cannot run them twice.
    bool nothing_sent() const;

private:
    friend class Pool;
    friend struct detail::ConnectionAccess;
    asio::awaitable<Result<QueryResult>> query_owned(std::string_view sql, Params params);
    std::unique_ptr<ConnectionImpl> impl_;
};

}  // namespace platform::pg
