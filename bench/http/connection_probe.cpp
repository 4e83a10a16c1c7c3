// Connection probe.
//
//   connection_probe serve PORT
//       Runs the HTTP server on 127.0.0.1:PORT with GET /hello and its default
//       settings, after raising the open-file limit as the server does (run it
//       under `ulimit -n 1024`, which sets the hard limit too, to see how it
//       fares with few descriptors).
//   connection_probe probe PORT MODE COUNT SECONDS
//       Opens COUNT connections to 127.0.0.1:PORT and holds them for SECONDS:
//         slow   each sends one byte of a never-ending request header every 3 s
//         idle   each connects and sends nothing
//         kept   each sends one request, reads the answer and then stays idle
//       Every 5 s it prints how many of them the server still holds open and
//       whether a new client gets its answer to GET /hello within 3 s.
#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <sys/resource.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/http.h"

namespace asio = boost::asio;
namespace http = platform::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {


int serve(std::uint16_t port) {
    asio::io_context io;
    auto bound = http::Server::bind(io.get_executor(), "127.0.0.1", port);
    if (!bound) {
        std::fprintf(stderr, "bind: %s\n", bound.error().c_str());
        return 1;
    }
    auto router = std::make_shared<http::Router>();
    router->add(http::Method::Get, "/hello", [](http::Request&, const http::PathParams&) -> asio::awaitable<http::Response> {
        co_return http::Response::text(200, "hello");
    });
    // As the server does at start-up.
    auto limit = http::raise_open_file_limit();
    if (!limit) {
        std::fprintf(stderr, "open-file limit: %s\n", limit.error().c_str());
        return 1;
    }
    std::printf("serving on 127.0.0.1:%u, open-file limit %llu (was %llu)\n", static_cast<unsigned>(port),
                static_cast<unsigned long long>(limit->after), static_cast<unsigned long long>(limit->before));
    std::fflush(stdout);
    asio::co_spawn(io, (*bound)->serve(router), asio::detached);
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < std::max(1u, std::thread::hardware_concurrency()); ++i) threads.emplace_back([&] { io.run(); });
    io.run();
    for (auto& t : threads) t.join();
    return 0;
}

struct Counters {
    std::atomic<int> connected{0};
    std::atomic<int> closed_by_server{0};
};

// One held connection: connects, behaves as `mode` says, and counts itself
// closed when a read or a write fails.
asio::awaitable<void> hold(tcp::endpoint endpoint, std::string mode, std::shared_ptr<Counters> counters,
                           Clock::time_point until) {
    auto ex = co_await asio::this_coro::executor;
    tcp::socket socket(ex);
    boost::system::error_code ec;
    co_await socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    ++counters->connected;
    bool closed = false;
    if (mode == "kept") {
        std::string request = "GET /hello HTTP/1.1\r\nHost: probe\r\n\r\n";
        co_await asio::async_write(socket, asio::buffer(request), asio::redirect_error(asio::use_awaitable, ec));
        std::string answer;
        if (!ec) {
            co_await asio::async_read_until(socket, asio::dynamic_buffer(answer), "hello",
                                            asio::redirect_error(asio::use_awaitable, ec));
        }
        closed = bool(ec);
    }
    // A pending read notices the server closing the connection.
    auto watch = std::make_shared<bool>(false);
    std::array<char, 256> sink;
    if (!closed) {
        socket.async_read_some(asio::buffer(sink), [watch](boost::system::error_code e, std::size_t) {
            if (e) *watch = true;
        });
    }
    const std::string header = "GET /hello HTTP/1.1\r\nHost: probe\r\nX-Pad: ";
    std::size_t sent = 0;
    asio::steady_timer timer(ex);
    while (!closed && !*watch && Clock::now() < until) {
        if (mode == "slow") {
            char byte = sent < header.size() ? header[sent] : 'a';
            ++sent;
            co_await asio::async_write(socket, asio::buffer(&byte, 1), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) closed = true;
            timer.expires_after(3s);
        } else {
            timer.expires_after(200ms);
        }
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    if (closed || *watch) ++counters->closed_by_server;
    socket.close(ec);
}

// A new client's GET /hello: milliseconds until the answer, or -1 when none came within 3 s.
long fresh_client(tcp::endpoint endpoint) {
    asio::io_context io;
    tcp::socket socket(io);
    asio::steady_timer deadline(io, 3s);
    deadline.async_wait([&](boost::system::error_code e) {
        if (!e) socket.close();
    });
    long result = -1;
    auto start = Clock::now();
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            boost::system::error_code ec;
            co_await socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            std::string request = "GET /hello HTTP/1.1\r\nHost: probe\r\nConnection: close\r\n\r\n";
            co_await asio::async_write(socket, asio::buffer(request), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            std::string answer;
            co_await asio::async_read_until(socket, asio::dynamic_buffer(answer), "hello",
                                            asio::redirect_error(asio::use_awaitable, ec));
            if (ec || answer.compare(0, 12, "HTTP/1.1 200") != 0) co_return;
            result = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            deadline.cancel();
        },
        asio::detached);
    io.run();
    return result;
}

int probe(std::uint16_t port, std::string mode, int count, int seconds) {
    // The client side needs a descriptor per held connection.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    asio::io_context io;
    auto counters = std::make_shared<Counters>();
    auto start = Clock::now();
    // Held a little past the last check, so that every check sees them all.
    auto until = start + std::chrono::seconds(seconds) + 4s;
    for (int i = 0; i < count; ++i) asio::co_spawn(io, hold(endpoint, mode, counters, until), asio::detached);
    std::thread runner([&] { io.run(); });

    std::printf("mode %s, %d connections, %d s\n", mode.c_str(), count, seconds);
    for (int t = 5; t <= seconds; t += 5) {
        std::this_thread::sleep_until(start + std::chrono::seconds(t));
        long served = fresh_client(endpoint);
        int open = counters->connected - counters->closed_by_server;
        std::printf("t=%3ds  connected %4d  closed by server %4d  still open %4d  new client: %s\n", t,
                    counters->connected.load(), counters->closed_by_server.load(), open,
                    served < 0 ? "NOT served within 3 s" : ("served in " + std::to_string(served) + " ms").c_str());
        std::fflush(stdout);
    }
    runner.join();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "serve" && argc == 3) return serve(static_cast<std::uint16_t>(std::atoi(argv[2])));
    if (command == "probe" && argc == 6) {
        return probe(static_cast<std::uint16_t>(std::atoi(argv[2])), argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    }
    std::fprintf(stderr,
                 "usage: connection_probe serve PORT\n"
                 "       connection_probe probe PORT slow|idle|kept COUNT SECONDS\n");
    return 2;
}
