// Internal to the HTTP layer: keeping a connection. Its socket and the
// deadline of its current stage, and the table of open connections that caps
// their number.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/http/http.h"

namespace platform::http::detail {

// One accepted connection. The socket is used on `executor` only; the
// connection table reaches it from other threads through a post.
//
// The deadline of the connection's current stage is kept on one timer. Moving
// the deadline later leaves the timer as it is: when it fires early it is set
// again for the deadline then in force; only a deadline sooner than the timer
// moves it. The stages that follow each other on a kept-alive connection
// (idle, header, answer, idle) seldom do, so a request costs no timer
// operation. A deadline that passes closes the socket, which ends the
// operation waiting on it.
struct Connection : std::enable_shared_from_this<Connection> {
    using Clock = asio::steady_timer::clock_type;

    Connection(asio::ip::tcp::socket s, asio::any_io_executor ex)
        : socket(std::move(s)), executor(std::move(ex)), timer(executor) {}
    asio::ip::tcp::socket socket;
    asio::any_io_executor executor;  // runs one handler at a time

    void expires_after(std::chrono::milliseconds limit) {
        due = Clock::now() + limit;
        if (!armed || due < timer.expiry()) arm(due);
    }
    void expires_never() { due = Clock::time_point::max(); }
    // No deadline from here on (the session ends, or hands the socket over).
    void stop_deadline() {
        expires_never();
        if (armed) timer.cancel();
        armed = false;
    }

    // Where the connection stands for the table; read and changed from any thread.
    enum State : std::uint8_t { Busy, Idle, Closed };
    std::atomic<std::uint8_t> state{Busy};
    std::atomic<Clock::rep> idle_since{0};  // while Idle
    std::size_t slot = 0;                   // place in the table's list; guarded by its mutex

private:
    void arm(Clock::time_point at);
    void deadline_reached();

    asio::steady_timer timer;
    Clock::time_point due = Clock::time_point::max();
    bool armed = false;
};

// The open connections: their number, capped, and which of them are idle. A
// connection is idle while it waits for the first byte of a request. Going
// idle and busy again, once per request, touches only the connection's own
// atomics; the list of all connections changes once per connection, and is
// searched for the connection idle for longest only at the cap.
class ConnectionTable {
public:
    explicit ConnectionTable(std::size_t cap) : cap_(std::max<std::size_t>(cap, 1)) {}

    // Makes room for a new connection: true when it may be served (and it is
    // counted from now). At the cap the connection idle for longest is closed
    // and its place given over.
    bool admit(const std::shared_ptr<Connection>& connection);

    static void become_idle(Connection& connection) {
        connection.idle_since.store(Connection::Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        std::uint8_t busy = Connection::Busy;
        connection.state.compare_exchange_strong(busy, Connection::Idle, std::memory_order_release);
    }

    // Leaves the idle state; false when the connection was closed to make room meanwhile.
    static bool become_busy(Connection& connection) {
        std::uint8_t idle = Connection::Idle;
        return connection.state.compare_exchange_strong(idle, Connection::Busy, std::memory_order_acquire) ||
               idle == Connection::Busy;
    }

    void release(Connection& connection);

private:
    // Under the lock: closes (in the table) the idle connection that has
    // waited longest, if any. A connection that turns busy meanwhile is left alone.
    std::shared_ptr<Connection> take_oldest_idle();

    std::mutex mutex_;
    const std::size_t cap_;
    std::size_t open_ = 0;
    std::vector<std::shared_ptr<Connection>> all_;
};

// Holds a connection's place in the table for the life of its session.
class TableSeat {
public:
    TableSeat(std::shared_ptr<ConnectionTable> table, std::shared_ptr<Connection> connection)
        : table_(std::move(table)), connection_(std::move(connection)) {}
    TableSeat(const TableSeat&) = delete;
    TableSeat& operator=(const TableSeat&) = delete;
    ~TableSeat() {
        connection_->stop_deadline();
        table_->release(*connection_);
    }

private:
    std::shared_ptr<ConnectionTable> table_;
    std::shared_ptr<Connection> connection_;
};

// The connection cap in force: the configured one, held to three quarters of
// the soft open-file limit so that descriptors remain for everything else.
std::size_t connection_cap(std::size_t configured);

}  // namespace platform::http::detail
