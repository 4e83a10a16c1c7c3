// Waiting on the server through Asio, each wait under the connection's running time limit.
#include "platform/pg/connection_impl.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

namespace platform::pg {

namespace {

// A cancel request costs a connection of its own, and libpq 15 only makes it
// blocking: it runs on a short-lived thread of its own, never on a worker. The
// connection is dropped anyway, so when several are already under way (a
// server that does not answer them either) the request is skipped and the
// server's statement_timeout ends the statement.
void cancel_in_background(PGconn* conn) {
    static std::atomic<int> running{0};
    constexpr int kMaxRunning = 4;
    if (running.fetch_add(1) >= kMaxRunning) {
        --running;
        return;
    }
    PGcancel* cancel = PQgetCancel(conn);
    if (!cancel) {
        --running;
        return;
    }
    try {
        std::thread([cancel] {
            char ignored[256];
            PQcancel(cancel, ignored, sizeof ignored);
            PQfreeCancel(cancel);
            --running;
        }).detach();
    } catch (const std::system_error&) {
        PQfreeCancel(cancel);
        --running;
    }
}

}  // namespace

void ConnectionImpl::arm(std::chrono::milliseconds limit) {
    std::lock_guard lock(watch->mutex);
    watch->expired = false;
    watch->armed = 0;
    if (limit <= std::chrono::milliseconds::zero()) return;
    watch->armed = ++watch->generation;
    timer.expires_after(limit);
    timer.async_wait([w = watch, generation = watch->armed](const boost::system::error_code& ec) {
        if (ec) return;
        std::lock_guard lock(w->mutex);
        if (w->armed != generation || !w->socket) return;
        w->expired = true;
        boost::system::error_code ignored;
        if (w->socket->is_open()) w->socket->cancel(ignored);
    });
}

void ConnectionImpl::disarm() {
    std::lock_guard lock(watch->mutex);
    watch->armed = 0;
    timer.cancel();
}

bool ConnectionImpl::expired() {
    std::lock_guard lock(watch->mutex);
    return watch->expired;
}

asio::awaitable<boost::system::error_code> ConnectionImpl::wait(asio::posix::stream_descriptor::wait_type what) {
    boost::system::error_code ec;
    auto token = asio::redirect_error(asio::use_awaitable, ec);
    co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(
        [this, what](auto handler) {
            std::lock_guard lock(watch->mutex);
            if (!watch->expired && socket.is_open()) {
                socket.async_wait(what, std::move(handler));
                return;
            }
            auto ex = asio::get_associated_executor(handler, socket.get_executor());
            asio::post(ex, [h = std::move(handler)]() mutable {
                h(boost::system::error_code(asio::error::operation_aborted));
            });
        },
        token);
    co_return ec;
}

boost::system::error_code ConnectionImpl::attach() {
    std::lock_guard lock(watch->mutex);
    boost::system::error_code ec;
    socket.assign(PQsocket(conn), ec);
    return ec;
}

void ConnectionImpl::detach() {
    std::lock_guard lock(watch->mutex);
    if (socket.is_open()) socket.release();
}

// A connection that does not answer is of no further use (its state is
// unknown): its statement is cancelled and the connection dropped.
Error ConnectionImpl::wait_failed() {
    if (!expired()) return lost();
    broken = true;
    if (PQstatus(conn) == CONNECTION_OK) cancel_in_background(conn);
    return client_error("the database did not answer within " + millis(limits.answer), true);
}

asio::awaitable<bool> ConnectionImpl::flush() {
    reads_ahead = 0;  // the answer to what leaves now cannot be there yet
    for (;;) {
        int r = PQflush(conn);  // also reads pending input, so a full pipe cannot deadlock
        if (r <= 0) co_return r == 0;
        const auto ec = co_await wait(asio::posix::stream_descriptor::wait_write);
        if (ec) co_return false;
    }
}

// A long answer arrives in many packets, and once the first read wakes most
// of it is usually in the socket already: reading on while reads find data
// spares a wait (two system calls) per buffer of it. A read that finds
// nothing costs one call, and then the wait follows. The reads ahead are few
// between waits, so a transport that reports no EAGAIN cannot spin. They
// carry over from one result of a pipeline to the next.
asio::awaitable<bool> ConnectionImpl::result_ready() {
    constexpr int kReadsAhead = 8;
    while (PQisBusy(conn)) {
        if (reads_ahead > 0) {
            --reads_ahead;
            errno = 0;
            if (!PQconsumeInput(conn)) co_return false;
            // Found the socket empty: the next round waits, once what this
            // read brought (if anything) has been parsed.
            if (errno == EAGAIN || errno == EWOULDBLOCK) reads_ahead = 0;
            continue;
        }
        const auto ec = co_await wait(asio::posix::stream_descriptor::wait_read);
        if (ec || !PQconsumeInput(conn)) co_return false;
        reads_ahead = kReadsAhead;
    }
    co_return true;
}

}  // namespace platform::pg
