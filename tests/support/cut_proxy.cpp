/*
 * Relays a PostgreSQL connection through a loopback port and breaks it at a chosen round trip,
 * either before the server gets the messages or after. One thread runs the event loop; every
 * accepted client gets a Link served by two coroutines, upstream, which splits the stream into
 * messages and counts round trips, and downstream, which copies answers back. The caller's thread
 * sets the cut with arm and reads the counters under the mutex. Counting starts again at each arm,
 * so it has to come before the work to be cut.
 */
#include "tests/support/cut_proxy.h"

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace test_support {

namespace asio = boost::asio;
using asio::ip::tcp;

struct CutProxy::Impl : std::enable_shared_from_this<Impl> {
    asio::io_context ctx;
    tcp::acceptor acceptor{ctx};
    tcp::endpoint target;
    std::thread thread;

    // The caller's thread and the proxy thread both use the counters below.
    std::mutex mutex;
    int armed_at = 0;  // 0: not armed
    Cut how = Cut::BeforeSending;
    int sent = 0;
    // Set once per arm, across all connections: later round trips pass, so a client can reconnect
    // and go on.
    bool cut = false;

    // True when the round trip now being sent is the one to cut.
    bool count_round_trip() {
        std::lock_guard lock(mutex);
        ++sent;
        // The count was raised first, so armed_at counts from one: with 2, the first round trip
        // makes sent 1 and passes, the second makes it 2 and is cut.
        if (armed_at == 0 || cut || sent != armed_at) return false;
        cut = true;
        return true;
    }

    // Shared by the two coroutines of a connection and freed when the later one ends. Its cut flag
    // needs no lock, since both run on the proxy's single thread.
    struct Link {
        tcp::socket client;
        tcp::socket server;
        bool cut = false;
    };

    static std::uint32_t be32(const unsigned char* p) {
        return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
    }

    // Client to server: messages are read whole; the extended-protocol
    // messages of one round trip are kept until its Sync, so that a cut
    // before sending leaves the server nothing of them.
    asio::awaitable<void> upstream(std::shared_ptr<Link> link) {
        // Holds raw bytes that may end in the middle of a message; batch holds whole messages not
        // yet forwarded.
        std::vector<unsigned char> pending;
        std::vector<unsigned char> batch;
        bool typed = false;
        std::array<unsigned char, 16384> buf;
        boost::system::error_code ec;
        for (;;) {
            const std::size_t n = co_await link->client.async_read_some(asio::buffer(buf),
                                                                        asio::redirect_error(asio::use_awaitable, ec));
            if (ec || link->cut) break;
            pending.insert(pending.end(), buf.begin(), buf.begin() + n);
            std::size_t at = 0;
            for (;;) {
                // Messages before and including the startup message have no type byte, only a
                // four-byte length.
                const std::size_t head = typed ? 5 : 4;
                if (pending.size() - at < head) break;
                // The length field counts itself but not the type byte: a Sync carries 4 and takes
                // 5 bytes.
                const std::size_t length = be32(&pending[at + head - 4]) + (typed ? 1 : 0);
                if (pending.size() - at < length) break;
                const unsigned char type = typed ? pending[at] : 0;
                if (!typed) {
                    // SSL and GSS requests come before the startup message, untyped as well.
                    const std::uint32_t code = length >= 8 ? be32(&pending[at + 4]) : 0;
                    // After an SSL or GSS request another untyped message follows, so typed stays
                    // false until the startup message.
                    if (code != 80877103 && code != 80877104) typed = true;
                }
                batch.insert(batch.end(), pending.begin() + at, pending.begin() + at + length);
                at += length;
                // Parse, Bind, Describe, Execute and Close wait in the batch; any other type sends
                // it on together with what was held.
                const bool held = type == 'P' || type == 'B' || type == 'D' || type == 'E' || type == 'C';
                if (held) continue;
                // The type is tested first so that startup and password messages do not raise the
                // count. A Sync or a simple Query ends a round trip.
                if ((type == 'S' || type == 'Q') && count_round_trip()) {
                    link->cut = true;
                    // After sending, the server can carry out the work although the client never
                    // hears of it. Otherwise the batch is dropped here unsent.
                    if (how == Cut::AfterSending) {
                        co_await asio::async_write(link->server, asio::buffer(batch),
                                                   asio::redirect_error(asio::use_awaitable, ec));
                        link->server.shutdown(tcp::socket::shutdown_send, ec);  // the server reads it all, then EOF
                    } else {
                        link->server.close(ec);
                    }
                    link->client.close(ec);
                    co_return;
                }
                co_await asio::async_write(link->server, asio::buffer(batch),
                                           asio::redirect_error(asio::use_awaitable, ec));
                batch.clear();
                if (ec) break;
            }
            // Drops the messages already handled and keeps an incomplete tail for the next read to
            // finish.
            pending.erase(pending.begin(), pending.begin() + at);
        }
        // Closing both sockets also ends the read or write that downstream is waiting on.
        link->server.close(ec);
        link->client.close(ec);
    }

    // Server to client, as it comes; after a cut the server's answers are read and dropped.
    asio::awaitable<void> downstream(std::shared_ptr<Link> link) {
        std::array<unsigned char, 16384> buf;
        boost::system::error_code ec;
        for (;;) {
            const std::size_t n = co_await link->server.async_read_some(asio::buffer(buf),
                                                                        asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
            // Reading goes on after a cut, so the server can finish its answers and close by
            // itself.
            if (link->cut) continue;
            co_await asio::async_write(link->client, asio::buffer(buf.data(), n),
                                       asio::redirect_error(asio::use_awaitable, ec));
            // A write that fails because the cut closed the client must not stop the draining; any
            // other write error ends the link.
            if (ec && !link->cut) break;
        }
        link->server.close(ec);
        link->client.close(ec);
    }

    asio::awaitable<void> accept_loop() {
        auto self = shared_from_this();
        for (;;) {
            boost::system::error_code ec;
            tcp::socket client = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            auto link = std::make_shared<Link>(Link{std::move(client), tcp::socket(ctx)});
            co_await link->server.async_connect(target, asio::redirect_error(asio::use_awaitable, ec));
            // A failed connect drops the link, which closes the client's socket, and the proxy
            // keeps accepting.
            if (ec) continue;
            link->client.set_option(tcp::no_delay(true), ec);
            link->server.set_option(tcp::no_delay(true), ec);
            asio::co_spawn(ctx, upstream(link), asio::detached);
            asio::co_spawn(ctx, downstream(link), asio::detached);
        }
    }
};

CutProxy::CutProxy(std::string target_host, unsigned short target_port) : impl_(std::make_shared<Impl>()) {
    // Takes a numeric address only; make_address throws on a host name.
    impl_->target = tcp::endpoint(asio::ip::make_address(target_host), target_port);
    impl_->acceptor.open(tcp::v4());
    // Port 0 lets the system choose a free port, which port() reads back.
    impl_->acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    impl_->acceptor.listen();
    // Spawned before the thread starts, because run() returns at once when the context has no
    // work.
    asio::co_spawn(impl_->ctx, impl_->accept_loop(), asio::detached);
    impl_->thread = std::thread([impl = impl_] { impl->ctx.run(); });
}

CutProxy::~CutProxy() {
    // The accept loop always has work pending, so without stop the join would not return.
    impl_->ctx.stop();
    impl_->thread.join();
}

unsigned short CutProxy::port() const { return impl_->acceptor.local_endpoint().port(); }

// Restarts the count, so arm(1) cuts the next round trip, and 0 disarms.
void CutProxy::arm(int n, Cut how) {
    std::lock_guard lock(impl_->mutex);
    impl_->armed_at = n;
    impl_->how = how;
    impl_->sent = 0;
    impl_->cut = false;
}

// Counts since the last arm, the cut round trip included.
int CutProxy::round_trips() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->sent;
}

bool CutProxy::has_cut() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->cut;
}

}  // namespace test_support
