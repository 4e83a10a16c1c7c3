// The baseline of the HTTP-layer benchmark: about the least a Beast coroutine
// server can do. Keep-alive connections, every request answered 404 with an
// empty body (as the server answers an unknown path), one io_context run by
// every hardware thread.
//
//   minimal_server PORT   -> prints "ready PORT"
#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

asio::awaitable<void> session(beast::tcp_stream stream) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    for (;;) {
        http::request<http::string_body> req;
        co_await http::async_read(stream, buffer, req, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        http::response<http::string_body> res{http::status::not_found, req.version()};
        res.keep_alive(req.keep_alive());
        res.prepare_payload();
        co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
        if (ec || !req.keep_alive()) break;
    }
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> listen(tcp::acceptor acceptor) {
    for (;;) {
        tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
        socket.set_option(tcp::no_delay(true));
        asio::co_spawn(acceptor.get_executor(), session(beast::tcp_stream(std::move(socket))), asio::detached);
    }
}

int main(int argc, char** argv) {
    asio::io_context ctx;
    const auto port = static_cast<unsigned short>(argc > 1 ? std::stoi(argv[1]) : 0);
    tcp::acceptor acceptor(ctx, {asio::ip::make_address("127.0.0.1"), port});
    std::printf("ready %u\n", acceptor.local_endpoint().port());
    std::fflush(stdout);
    asio::co_spawn(ctx, listen(std::move(acceptor)), asio::detached);
    std::vector<std::jthread> threads(std::max(1u, std::thread::hardware_concurrency()) - 1);
    for (auto& t : threads) t = std::jthread([&] { ctx.run(); });
    ctx.run();
}
