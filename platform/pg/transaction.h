// Statements run as one transaction on one leased connection.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/awaitable.hpp>

#include <functional>

#include "platform/pg/connection.h"
#include "platform/pg/pool.h"

namespace platform::pg {

namespace detail {

// The transaction steps; they need the connection's state, which stays private.
struct ConnectionAccess {
    // A leased connection with BEGIN done. BEGIN alone changes nothing, so a
    // connection found dead is replaced and BEGIN tried once more.
    static asio::awaitable<Result<Lease>> begin(Pool& pool);
    // COMMIT (when `commit`) or ROLLBACK. A COMMIT that the server turns into a
    // rollback (a statement inside had failed) is reported as an error.
    static asio::awaitable<Result<Unit>> finish(Connection& conn, bool commit);
    // ROLLBACK of a transaction block still open (failed or not); nothing otherwise.
    static asio::awaitable<void> roll_back(Connection& conn);
};

}  // namespace detail

// Runs `body` between BEGIN and COMMIT on one leased connection. An error
// from `body` (or from COMMIT) rolls the transaction back and is returned.
// Rule (g++ 12): name the std::function first, then co_await; a lambda with a
// by-value capture converted inside the co_await expression is freed twice.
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

// For a transaction whose BEGIN and COMMIT go out in pipelines with its other
// statements (Connection::run), so that they cost no round trip of their own:
// when a statement fails, the statements after it (COMMIT too) are skipped
// and the transaction is left open and failed; this rolls it back. When the
// ROLLBACK fails too, the connection is dropped as its lease ends.
inline asio::awaitable<void> roll_back(Connection& conn) { return detail::ConnectionAccess::roll_back(conn); }

}  // namespace platform::pg
