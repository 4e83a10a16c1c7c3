// WebSocket connections taken over from the HTTP server.
#include "platform/common/asio.h"  // before any Asio header

#include "platform/http/beast_io.h"
#include "platform/common/runtime.h"

#include <algorithm>
#include <chrono>
#include <iterator>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

namespace platform::http {

asio::awaitable<Expected<WebSocket::Message, std::string>> WebSocket::read_message() {
    auto text = co_await read();
    if (!text) co_return unexpected(std::move(text).error());
    Message message{std::move(*text), false};
    co_return message;
}

}  // namespace platform::http

namespace platform::http::detail {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

struct Shared {
    Shared(tcp::socket socket, ConnectionExecutor ex) : ws(std::move(socket)), executor(std::move(ex)), close_timer(executor) {}
    websocket::stream<tcp::socket> ws;
    ConnectionExecutor executor;
    // On `executor` only.
    asio::steady_timer close_timer;
    std::chrono::milliseconds close_timeout = WebSocket::kCloseTimeout;
    bool closing = false;

    // Ends the connection at once; pending operations complete with errors.
    void shut_down() {
        beast::error_code ignored;
        ws.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
        ws.next_layer().close(ignored);
    }
};

// Runs `f` on the connection's executor: at once when already there.
template <class F>
void dispatch_home(const std::shared_ptr<Shared>& s, F f) {
    if (running_in_this_thread(s->executor)) {
        f();
    } else {
        asio::post(s->executor, std::move(f));
    }
}

// Bytes a read reserves for a message that has not begun: an idle
// connection waits with this much instead of a whole TCP frame's worth. The
// buffer grows as soon as the message turns out to be longer.
constexpr std::size_t kIdleReadSize = 64;

// Reads one whole message. All stream operations run on the connection's
// executor: a caller on another executor is carried over by a task there.
asio::awaitable<Expected<WebSocket::Message, std::string>> read_whole_message(std::shared_ptr<Shared> s) {
    if (!running_in_this_thread(s->executor)) {
        auto on_home = read_whole_message(s);  // named: not a temporary inside the co_await
        co_return co_await asio::co_spawn(s->executor, std::move(on_home), asio::use_awaitable);
    }
    beast::flat_buffer buffer;
    beast::error_code ec;
    // Reads like async_read, only with a small first piece.
    co_await s->ws.async_read_some(buffer, kIdleReadSize, asio::redirect_error(asio::use_awaitable, ec));
    while (!ec && !s->ws.is_message_done()) {
        co_await s->ws.async_read_some(buffer, 0, asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec) co_return unexpected(ec.message());
    WebSocket::Message message{beast::buffers_to_string(buffer.data()), s->ws.got_binary()};
    co_return message;
}

class BeastWebSocket final : public WebSocket {
public:
    explicit BeastWebSocket(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
    ~BeastWebSocket() override { close(); }

    asio::awaitable<Expected<std::string, std::string>> read() override {
        auto message = co_await read_message();
        if (!message) co_return unexpected(std::move(message).error());
        co_return std::move(message->data);
    }

    // Not a coroutine itself: an idle connection waits in one frame.
    asio::awaitable<Expected<Message, std::string>> read_message() override { return read_whole_message(s_); }

    asio::awaitable<Expected<Unit, std::string>> write(std::string_view text) override {
        auto s = s_;
        beast::error_code ec;
        if (running_in_this_thread(s->executor)) {
            // The common case (the engine's writer runs there): no copy, no extra coroutine.
            co_await s->ws.async_write(asio::buffer(text.data(), text.size()),
                                       asio::redirect_error(asio::use_awaitable, ec));
        } else {
            // Named, not a temporary inside the co_await: g++ 12 would destroy its captures twice.
            auto on_home_write = [s, message = std::string(text)]() -> asio::awaitable<beast::error_code> {
                beast::error_code e;
                co_await s->ws.async_write(asio::buffer(message), asio::redirect_error(asio::use_awaitable, e));
                co_return e;
            };
            ec = co_await asio::co_spawn(s->executor, std::move(on_home_write), asio::use_awaitable);
        }
        if (ec) co_return unexpected(ec.message());
        co_return Unit{};
    }

    void close() override {
        asio::post(s_->executor, [s = s_] {
            if (s->closing) return;
            s->closing = true;
            // The closing handshake first waits for a write in progress, and the
            // stream's own handshake timer only starts after it: a peer that
            // stopped reading would hold the connection forever. The deadline
            // covers the whole close; shutting the socket down ends the stuck
            // write and the handshake with it.
            s->close_timer.expires_after(s->close_timeout);
            s->close_timer.async_wait([s](beast::error_code ec) {
                if (!ec) s->shut_down();
            });
            s->ws.async_close(websocket::close_code::normal, [s](beast::error_code) {
                s->close_timer.cancel();
                s->shut_down();
            });
        });
    }

    void set_close_timeout(std::chrono::milliseconds timeout) override {
        dispatch_home(s_, [s = s_, timeout] { s->close_timeout = timeout; });
    }

    void set_read_limit(std::size_t bytes) override {
        dispatch_home(s_, [s = s_, bytes] { s->ws.read_message_max(bytes); });
    }

    asio::any_io_executor get_executor() override { return s_->executor; }

private:
    std::shared_ptr<Shared> s_;
};

}  // namespace

bool is_websocket_upgrade(const BeastRequest& request) { return websocket::is_upgrade(request); }

bool has_valid_websocket_key(const BeastRequest& request) {
    auto [first, last] = request.equal_range(beast::http::field::sec_websocket_key);
    if (first == last || std::next(first) != last) return false;
    // 16 bytes take 22 characters of base64 and two of padding.
    const auto key = first->value();
    auto base64 = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    };
    return key.size() == 24 && key.substr(22) == "==" && std::all_of(key.begin(), key.begin() + 22, base64);
}

asio::awaitable<Expected<std::unique_ptr<WebSocket>, std::string>> accept_websocket(tcp::socket socket,
                                                                                     ConnectionExecutor executor,
                                                                                     BeastRequest request) {
    auto s = std::make_shared<Shared>(std::move(socket), std::move(executor));
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = std::chrono::seconds(30);
    timeout.idle_timeout = websocket::stream_base::none();
    timeout.keep_alive_pings = false;
    s->ws.set_option(timeout);
    s->ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.erase(beast::http::field::server); }));
    s->ws.text(true);

    beast::error_code ec;
    co_await s->ws.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return unexpected(ec.message());
    co_return std::unique_ptr<WebSocket>(std::make_unique<BeastWebSocket>(std::move(s)));
}

}  // namespace platform::http::detail
