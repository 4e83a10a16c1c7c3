// The transaction steps: BEGIN on a leased connection, then COMMIT or ROLLBACK.
#include "platform/pg/transaction.h"

#include "platform/pg/connection_impl.h"

namespace platform::pg {


asio::awaitable<Result<Lease>> detail::ConnectionAccess::begin(Pool& pool) {
    for (int attempt = 0;; ++attempt) {
        auto lease = co_await pool.acquire();
        if (!lease) co_return std::move(lease);
        auto begun = co_await (*lease)->query("BEGIN");
        if (begun) co_return std::move(lease);
        if (attempt > 0 || !begun.error().connection_lost) co_return platform::unexpected(std::move(begun).error());
    }
}

asio::awaitable<Result<Unit>> detail::ConnectionAccess::finish(Connection& conn, bool commit) {
    ConnectionImpl& c = *conn.impl_;
    // The server would answer COMMIT of a transaction spoilt by an earlier
    // (swallowed) error with a silent rollback: that is a failure, not success.
    if (commit && c.usable() && PQtransactionStatus(c.conn) != PQTRANS_INERROR) {
        auto done = co_await conn.query("COMMIT");
        if (!done) {
            co_await roll_back(conn);
            co_return platform::unexpected(std::move(done).error());
        }
        co_return Unit{};
    }
    // Rolling back; if that fails the connection is dropped when the lease ends.
    const bool spoilt = c.usable() && PQtransactionStatus(c.conn) == PQTRANS_INERROR;
    co_await roll_back(conn);
    if (!commit) co_return Unit{};
    if (spoilt) co_return platform::unexpected(Error{"transaction rolled back: a statement inside it failed", "25P02", false});
    co_return platform::unexpected(c.lost());
}

asio::awaitable<void> detail::ConnectionAccess::roll_back(Connection& conn) {
    ConnectionImpl& c = *conn.impl_;
    if (c.usable() && PQtransactionStatus(c.conn) != PQTRANS_IDLE) (void)co_await conn.query("ROLLBACK");
}

}  // namespace platform::pg
