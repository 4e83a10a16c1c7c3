// A small server for the client tests and the benchmark: the socket.io layer as
// the router's fallback, plus POST /emit?event=NAME whose body (JSON) is
// broadcast through SocketInterface.
//
//   socketio_test_server PORT [PING_INTERVAL_MS PING_TIMEOUT_MS CONNECT_TIMEOUT_MS [MAX_SESSIONS]]
//
// Port 0 takes a free port. Prints "ready PORT" on standard output once it listens.
#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/common/runtime.h"
#include "platform/http/http.h"
#include "platform/http/query.h"
#include "platform/socketio/socketio.h"
#include "src/socketio/socket_interface.h"

namespace asio = boost::asio;
namespace http = platform::http;

namespace {

std::string query_value(std::string_view query, std::string_view key) {
    while (!query.empty()) {
        auto amp = query.find('&');
        auto pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        auto eq = pair.find('=');
        if (pair.substr(0, eq) == key && eq != std::string_view::npos) return http::form_decode(pair.substr(eq + 1));
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 5 && argc != 6) {
        fmt::print(stderr, "usage: {} PORT [PING_INTERVAL_MS PING_TIMEOUT_MS CONNECT_TIMEOUT_MS [MAX_SESSIONS]]\n",
                   argv[0]);
        return 2;
    }
    auto port = static_cast<std::uint16_t>(std::stoi(argv[1]));
    platform::socketio::Options options;
    if (argc >= 5) {
        options.ping_interval = std::chrono::milliseconds(std::stoi(argv[2]));
        options.ping_timeout = std::chrono::milliseconds(std::stoi(argv[3]));
        options.connect_timeout = std::chrono::milliseconds(std::stoi(argv[4]));
    }
    if (argc == 6) options.max_sessions = std::stoul(argv[5]);

    // Like the server: one event loop per processor (at least two, so that
    // clients are spread over threads).
    platform::Runtime runtime(std::max(2u, std::thread::hardware_concurrency()));
    auto [fallback, io] = platform::socketio::create(runtime.executors(), options);
    tolvane_backend::socketio::SocketInterface socket{io};

    auto router = std::make_shared<http::Router>();
    router->add(http::Method::Post, "/emit", [socket](http::Request& request, const http::PathParams&)
                                                 -> asio::awaitable<http::Response> {
        auto event = query_value(request.query, "event");
        auto payload = nlohmann::ordered_json::parse(request.body, nullptr, false);
        if (event.empty() || payload.is_discarded()) co_return http::Response::text(400, "bad emit");
        co_await socket.emit(event, payload);
        co_return http::Response::text(200, "ok");
    });
    router->add_fallback(fallback);

    auto server = http::Server::bind(runtime.executor(0), "127.0.0.1", port);
    if (!server) {
        fmt::print(stderr, "bind failed: {}\n", server.error());
        return 1;
    }
    http::Server::ExecutorSource spread = [&runtime] { return runtime.next_executor(); };
    asio::co_spawn(runtime.executor(0), (*server)->serve(router, std::move(spread)), asio::detached);
    fmt::print("ready {}\n", (*server)->port());
    std::fflush(stdout);

    runtime.run();
}
