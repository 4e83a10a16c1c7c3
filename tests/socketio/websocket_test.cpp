// The HTTP layer's WebSocket over a real connection, as the live channel uses
// it: messages tell binary from text, and close() ends the connection even when
// the peer no longer reads.
#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include "tests/support/beast_client.h"  // before any other Beast header
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/http.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = platform::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A server whose fallback hands every WebSocket it accepts to the test, and a
// blocking client on the test thread.
class WebSocketOverTcp : public ::testing::Test {
protected:
    void SetUp() override {
        auto router = std::make_shared<http::Router>();
        router->add_fallback([this](http::FallbackContext& ctx) -> asio::awaitable<std::optional<http::Response>> {
            auto accepted = co_await ctx.accept_websocket();
            if (accepted) accepted_.set_value(std::shared_ptr<http::WebSocket>(std::move(*accepted)));
            co_return std::nullopt;
        });
        auto bound = http::Server::bind(io_.get_executor(), "127.0.0.1", 0);
        ASSERT_TRUE(bound) << bound.error();
        server_ = std::move(*bound);
        asio::co_spawn(io_, server_->serve(router), asio::detached);
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });

        client_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->port()));
        client_.handshake("127.0.0.1", "/ws");
        auto accepted = accepted_.get_future();
        ASSERT_EQ(accepted.wait_for(10s), std::future_status::ready);
        ws_ = accepted.get();
    }
    void TearDown() override {
        io_.stop();
        for (auto& t : threads_) t.join();
    }

    template <class T>
    std::future<T> on_server(std::function<asio::awaitable<T>()> task) {
        return asio::co_spawn(ws_->get_executor(), std::move(task), asio::use_future);
    }

    // Reads raw bytes until the connection ends; false if it is still open after `limit` bytes.
    bool drain_until_closed(std::size_t limit) {
        std::array<char, 64 * 1024> buffer;
        std::size_t total = 0;
        beast::error_code ec;
        while (!ec && total < limit) total += client_.next_layer().read_some(asio::buffer(buffer), ec);
        return ec == asio::error::eof || ec == asio::error::connection_reset;
    }

    asio::io_context io_;
    std::unique_ptr<http::Server> server_;
    std::vector<std::thread> threads_;
    std::promise<std::shared_ptr<http::WebSocket>> accepted_;
    std::shared_ptr<http::WebSocket> ws_;
    asio::io_context client_io_;
    beast::websocket::stream<tcp::socket> client_{client_io_};
};

// Whole messages come back as sent, however they were cut: a read waits with a
// small buffer, so longer messages (the last in many frames) arrive in pieces.
TEST_F(WebSocketOverTcp, MessagesTellBinaryFromText) {
    const http::WebSocket::Message sent[] = {
        {"42[\"x\"]", false},
        {std::string("\x01\x00\xff", 3), true},
        {"1", true},
        {"", false},
        {std::string(64, 'a'), false},
        {std::string(65, 'b'), true},
        {std::string(5000, 'c') + "d", false},
        {std::string(300000, 'e') + "f", true},
    };
    client_.auto_fragment(true);
    client_.write_buffer_bytes(4096);
    for (const auto& m : sent) {
        client_.binary(m.binary);
        client_.write(asio::buffer(m.data));
    }
    for (const auto& m : sent) {
        auto got = on_server<http::WebSocket::Message>([ws = ws_]() -> asio::awaitable<http::WebSocket::Message> {
                       auto message = co_await ws->read_message();
                       co_return message ? std::move(*message) : http::WebSocket::Message{"read failed", false};
                   }).get();
        EXPECT_EQ(got.data, m.data);
        EXPECT_EQ(got.binary, m.binary) << m.data;
    }
}

TEST_F(WebSocketOverTcp, CloseGivesAReadingPeerTheClosingHandshake) {
    ws_->close();
    beast::flat_buffer buffer;
    beast::error_code ec;
    client_.read(buffer, ec);
    EXPECT_EQ(ec, beast::websocket::error::closed);
    EXPECT_EQ(client_.reason().code, beast::websocket::close_code::normal);
}

// A write to a peer that stopped reading never completes, and the closing
// handshake waits for it: only the close deadline ends the connection.
TEST_F(WebSocketOverTcp, CloseShutsDownAPeerThatStoppedReading) {
    ws_->set_close_timeout(100ms);
    // Far more than the socket buffers of both ends hold.
    const std::string big(32 * 1024 * 1024, 'x');
    auto written = on_server<bool>([ws = ws_, &big]() -> asio::awaitable<bool> {
        auto result = co_await ws->write(big);
        co_return result.has_value();
    });
    ws_->close();
    ASSERT_EQ(written.wait_for(10s), std::future_status::ready) << "the stalled write outlived close()";
    EXPECT_FALSE(written.get());
    EXPECT_TRUE(drain_until_closed(big.size()));
}

}  // namespace
