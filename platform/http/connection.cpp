// Keeping a connection: its deadline timer, and the table of open connections.
#include "platform/common/asio.h"  // before any Asio header

#include "platform/http/connection.h"

#include <sys/resource.h>

#include <algorithm>

#include <boost/asio/post.hpp>

namespace platform::http::detail {

using tcp = asio::ip::tcp;

// The handler holds only a weak pointer, so a pending timer does not keep the connection alive.
// Setting a new expiry cancels the wait before it, whose handler then gets an error and returns.
void Connection::arm(Clock::time_point at) {
    armed = true;
    timer.expires_at(at);
    timer.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
        if (ec) return;
        if (auto self = weak.lock()) self->deadline_reached();
    });
}

void Connection::deadline_reached() {
    armed = false;
    if (due == Clock::time_point::max()) return;
    // The deadline moved later while the timer stood: set for second 15 with `due` now at 22, it
    // fires at 15 and is armed again for 22.
    if (Clock::now() < due) {
        arm(due);
        return;
    }
    boost::system::error_code ignored;
    socket.close(ignored);
}

bool ConnectionTable::admit(const std::shared_ptr<Connection>& connection) {
    std::shared_ptr<Connection> victim;
    {
        std::lock_guard lock(mutex_);
        if (open_ < cap_) {
            ++open_;
        } else {
            // The victim's place passes to the newcomer, so `open_` stays as it is; the victim
            // remains in the list until its own release.
            victim = take_oldest_idle();
            if (!victim) return false;
        }
        connection->slot = all_.size();
        all_.push_back(connection);
    }
    if (victim) {
        // The captured pointer keeps the victim alive until its executor has closed the socket.
        asio::post(victim->executor, [victim] {
            boost::system::error_code ec;
            victim->socket.shutdown(tcp::socket::shutdown_both, ec);
            victim->socket.close(ec);
        });
    }
    return true;
}

void ConnectionTable::release(Connection& connection) {
    const auto was = connection.state.exchange(Connection::Closed);
    std::lock_guard lock(mutex_);
    if (connection.slot < all_.size() && all_[connection.slot].get() == &connection) {
        // The last connection fills the gap, so nothing else shifts: of slots 0 to 4, releasing 1
        // moves the one in 4 to 1.
        all_.back()->slot = connection.slot;
        std::swap(all_[connection.slot], all_.back());
        all_.pop_back();
    }
    if (was != Connection::Closed) --open_;  // a connection closed to make room gave its place over
}

std::shared_ptr<Connection> ConnectionTable::take_oldest_idle() {
    for (;;) {
        Connection* oldest = nullptr;
        Connection::Clock::rep oldest_since = 0;
        for (const auto& c : all_) {
            if (c->state.load(std::memory_order_acquire) != Connection::Idle) continue;
            const auto since = c->idle_since.load(std::memory_order_relaxed);
            if (!oldest || since < oldest_since) {
                oldest = c.get();
                oldest_since = since;
            }
        }
        if (!oldest) return nullptr;
        std::uint8_t idle = Connection::Idle;
        // The exchange fails when the connection left the idle state after the scan; the list is
        // then searched again.
        if (oldest->state.compare_exchange_strong(idle, Connection::Closed)) return all_[oldest->slot];
    }
}

std::size_t connection_cap(std::size_t configured) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return configured;
    // A soft limit of 1,024 gives 768, so a configured 2,000 becomes 768.
    return std::min<std::size_t>(configured, limit.rlim_cur / 4 * 3);
}

}  // namespace platform::http::detail
