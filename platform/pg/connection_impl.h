// Internal: the state of one connection (libpq's handle, the socket it is
// waited on through Asio, the running time limit and the statement cache),
// shared by the connection, the pool and the transaction steps.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <libpq-fe.h>

#include "platform/pg/connection.h"
#include "platform/pg/errors.h"

namespace platform::pg {

// Heterogeneous lookup: the statement cache is probed with the caller's string_view, no copy.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// The running time limit of a connection. Its timer fires on any thread, so it
// reaches the socket only through here, under the mutex: it marks the limit as
// passed and cancels the socket's pending wait.
struct Watch {
    std::mutex mutex;
    asio::posix::stream_descriptor* socket = nullptr;  // null once the connection is gone
    std::uint64_t generation = 0;
    std::uint64_t armed = 0;  // generation of the running limit, 0 for none
    bool expired = false;
};

class ConnectionImpl {
public:
    ConnectionImpl(asio::any_io_executor ex, ConnectionLimits limits);
    ~ConnectionImpl();
    ConnectionImpl(const ConnectionImpl&) = delete;
    ConnectionImpl& operator=(const ConnectionImpl&) = delete;

    PGconn* conn = nullptr;
    asio::posix::stream_descriptor socket;  // assigned, released and waited on only under watch->mutex
    asio::steady_timer timer;
    const ConnectionLimits limits;
    std::shared_ptr<Watch> watch;
    // SQL text -> server-side statement name.
    using Statements = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;
    Statements statements;
    unsigned next_statement = 0;
    bool broken = false;
    // The last failure happened before any byte of the statement left: a retry cannot run it twice.
    bool failed_unsent = false;
    // Reads worth trying before the next wait for an answer (result_ready).
    int reads_ahead = 0;

    bool usable() const { return !broken && conn && PQstatus(conn) == CONNECTION_OK; }

    // Fit to be handed out again: alive and outside any transaction.
    bool reusable() const { return usable() && PQtransactionStatus(conn) == PQTRANS_IDLE; }

    // --- Errors (connection_impl.cpp)

    // The connection's own failure (lost socket, libpq refusal), as an error value.
    Error lost();
    // Refusal to use a connection already known to be dead.
    Error unusable();
    // A failed result as an error value; a FATAL one means the server is closing this connection.
    Error result_error(const PGresult* res);
    // COPY and the like have no place here; the session state is unknown afterwards.
    Error unexpected_status(const PGresult* res);
    static void on_notice(void* arg, const PGresult* res);

    // Cheap liveness test of an idle connection, without a round trip.
    bool alive_when_idle();

    // The event loop the connection's socket and timer live on.
    asio::any_io_executor executor() { return socket.get_executor(); }
    // Moves an idle connection (no wait pending) onto another event loop: its
    // socket and timer are made afresh there.
    void move_to(asio::any_io_executor ex);

    // --- Time limits and waits (waits.cpp)

    // Starts a time limit for the waits that follow; zero means none.
    void arm(std::chrono::milliseconds limit);
    void disarm();
    bool expired();

    // Ends the running limit when the step that armed it ends, however it ends.
    class Limit {
    public:
        explicit Limit(ConnectionImpl& c) : c_(c) {}
        Limit(const Limit&) = delete;
        ~Limit() { c_.disarm(); }

    private:
        ConnectionImpl& c_;
    };
    [[nodiscard]] Limit limit(std::chrono::milliseconds duration) {
        arm(duration);
        return Limit(*this);
    }

    // Waits until the socket is ready for `what`; an error when the wait failed
    // or the running limit passed (expired() tells which).
    asio::awaitable<boost::system::error_code> wait(asio::posix::stream_descriptor::wait_type what);

    // The descriptor libpq uses now, attached for waiting (or detached again).
    boost::system::error_code attach();
    void detach();

    // The failure of a wait for a statement's answer: the connection failed, or
    // the answer limit passed.
    Error wait_failed();

    // Hands the queued request to the socket, waiting while it is full.
    asio::awaitable<bool> flush();
    // Waits until PQgetResult can answer without blocking.
    asio::awaitable<bool> result_ready();

private:
    std::string_view password() const;
};

}  // namespace platform::pg
