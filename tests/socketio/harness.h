// In-process harness for the socket.io engine: runs it on three event loops,
// one thread each, and drives its fallback with fake requests and fake
// WebSockets, spread over the threads like a server's connections.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/common/runtime.h"
#include "platform/socketio/socketio.h"

namespace socketio_test {

namespace asio = boost::asio;
namespace http = platform::http;
namespace sio = platform::socketio;
using namespace std::chrono_literals;

// Waits (on the test thread) until `condition` holds; false after `limit`.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = 5s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

inline asio::awaitable<void> sleep_on(asio::any_io_executor ex, std::chrono::milliseconds d) {
    asio::steady_timer timer(ex, d);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// Both ends of an in-memory WebSocket: the test plays the client.
struct Pipe {
    std::mutex mu;
    std::deque<http::WebSocket::Message> to_server;
    std::deque<std::string> to_client;
    bool closed = false;
    bool stall_writes = false;  // the client stops reading: writes never complete
    bool write_stalled = false;  // a write is waiting on the stall
    bool throw_on_read = false;   // the server's next read throws
    bool throw_on_write = false;  // the server's next write throws
    std::size_t read_limit = 0;

    void send(std::string text) {
        std::lock_guard lock(mu);
        to_server.push_back({std::move(text), false});
    }
    void send_binary(std::string bytes) {
        std::lock_guard lock(mu);
        to_server.push_back({std::move(bytes), true});
    }
    void close() {
        std::lock_guard lock(mu);
        closed = true;
    }
    bool is_closed() {
        std::lock_guard lock(mu);
        return closed;
    }
    // Next message the server wrote; empty when none came in time.
    std::string next(std::chrono::milliseconds limit = 5s) {
        std::string out;
        eventually(
            [&] {
                std::lock_guard lock(mu);
                if (to_client.empty()) return false;
                out = std::move(to_client.front());
                to_client.pop_front();
                return true;
            },
            limit);
        return out;
    }
};

class FakeWebSocket final : public http::WebSocket {
public:
    FakeWebSocket(std::shared_ptr<Pipe> pipe, asio::any_io_executor ex) : pipe_(std::move(pipe)), ex_(std::move(ex)) {}

    asio::awaitable<platform::Expected<std::string, std::string>> read() override {
        auto message = co_await read_message();
        if (!message) co_return platform::unexpected(std::move(message).error());
        co_return std::move(message->data);
    }
    asio::awaitable<platform::Expected<Message, std::string>> read_message() override {
        for (;;) {
            {
                std::lock_guard lock(pipe_->mu);
                if (pipe_->closed) co_return platform::unexpected(std::string("closed"));
                if (pipe_->throw_on_read) throw std::runtime_error("read exploded");
                if (!pipe_->to_server.empty()) {
                    auto message = std::move(pipe_->to_server.front());
                    pipe_->to_server.pop_front();
                    co_return message;
                }
            }
            co_await sleep_on(ex_, 1ms);
        }
    }
    asio::awaitable<platform::Expected<platform::Unit, std::string>> write(std::string_view text) override {
        EXPECT_FALSE(writing_) << "two writes at once";
        writing_ = true;
        std::string copy(text);
        for (;;) {
            {
                std::lock_guard lock(pipe_->mu);
                if (pipe_->closed) {
                    writing_ = false;
                    co_return platform::unexpected(std::string("closed"));
                }
                if (pipe_->throw_on_write) {
                    writing_ = false;
                    throw std::runtime_error("write exploded");
                }
                pipe_->write_stalled = pipe_->stall_writes;
                if (!pipe_->stall_writes) {
                    pipe_->to_client.push_back(std::move(copy));
                    writing_ = false;
                    co_return platform::Unit{};
                }
            }
            co_await sleep_on(ex_, 1ms);
        }
    }
    void close() override { pipe_->close(); }
    void set_close_timeout(std::chrono::milliseconds) override {}
    void set_read_limit(std::size_t bytes) override {
        std::lock_guard lock(pipe_->mu);
        pipe_->read_limit = bytes;
    }
    asio::any_io_executor get_executor() override { return ex_; }

private:
    std::shared_ptr<Pipe> pipe_;
    asio::any_io_executor ex_;
    std::atomic<bool> writing_{false};
};

class FakeContext final : public http::FallbackContext {
public:
    FakeContext(http::Request request, std::shared_ptr<Pipe> pipe, asio::any_io_executor ex)
        : request_(std::move(request)), pipe_(std::move(pipe)), ex_(std::move(ex)) {}
    http::Request& request() override { return request_; }
    bool is_websocket_upgrade() const override { return pipe_ != nullptr; }
    asio::awaitable<platform::Expected<std::unique_ptr<http::WebSocket>, std::string>> accept_websocket() override {
        accepted = true;
        co_return std::unique_ptr<http::WebSocket>(std::make_unique<FakeWebSocket>(pipe_, ex_));
    }
    bool accepted = false;

private:
    http::Request request_;
    std::shared_ptr<Pipe> pipe_;
    asio::any_io_executor ex_;
};

// What a fake request got: nothing (passed on), or an answer.
struct Answer {
    bool claimed = false;
    http::Response response;
    bool accepted = false;  // the WebSocket handshake was completed
};

class Harness {
public:
    static constexpr unsigned kThreads = 3;

    explicit Harness(sio::Options options = {}) : layer_(sio::create(runtime_.executors(), std::move(options))) {
        runtime_.start();
    }
    ~Harness() {
        runtime_.stop();
        runtime_.join();
    }

    const sio::Io& io() const { return layer_.io; }
    asio::any_io_executor executor(unsigned thread) { return runtime_.executor(thread); }

    template <class T>
    T run(asio::awaitable<T> task) {
        return asio::co_spawn(runtime_.next_executor(), std::move(task), asio::use_future).get();
    }

    // Broadcasts and waits for the outcome: the error, or nothing when every client took it.
    std::optional<sio::BroadcastError> emit(std::string_view event, std::string_view payload) {
        std::promise<std::optional<sio::BroadcastError>> done;
        auto outcome = done.get_future();
        io().emit(event, payload, [&done](std::optional<sio::BroadcastError> error) { done.set_value(std::move(error)); });
        return outcome.get();
    }

    // Returns once every thread has run what was posted to it before the call.
    void settle() {
        for (unsigned i = 0; i < kThreads; ++i) asio::post(runtime_.executor(i), asio::use_future).get();
    }

    // Starts a request; `pipe` makes it a WebSocket upgrade.
    std::future<Answer> start(http::Method method, std::string target, std::string body = {},
                              std::shared_ptr<Pipe> pipe = nullptr) {
        http::Request request;
        request.method = method;
        request.target = target;
        auto q = target.find('?');
        request.path = target.substr(0, q);
        request.query = q == std::string::npos ? "" : target.substr(q + 1);
        request.body = std::move(body);
        auto ex = runtime_.next_executor();
        auto context = std::make_shared<FakeContext>(std::move(request), std::move(pipe), ex);
        return asio::co_spawn(
            ex,
            [this, context]() -> asio::awaitable<Answer> {
                auto response = co_await layer_.fallback(*context);
                Answer answer;
                answer.accepted = context->accepted;
                if (response) {
                    answer.claimed = true;
                    answer.response = std::move(*response);
                }
                co_return answer;
            },
            asio::use_future);
    }

    Answer request(http::Method method, std::string target, std::string body = {}) {
        return start(method, std::move(target), std::move(body)).get();
    }

    // --- Engine.IO long-polling client

    static std::string url(std::string_view sid) { return "/socket.io/?EIO=4&transport=polling&sid=" + std::string(sid); }

    // Opens a polling session; returns its open packet's JSON.
    nlohmann::json handshake() {
        auto a = request(http::Method::Get, "/socket.io/?EIO=4&transport=polling&t=x");
        EXPECT_EQ(a.response.status, 200u);
        EXPECT_EQ(a.response.body.substr(0, 1), "0");
        return nlohmann::json::parse(a.response.body.substr(1));
    }
    std::string open_polling() { return handshake()["sid"].get<std::string>(); }

    http::Response post(std::string_view sid, std::string body) {
        return request(http::Method::Post, url(sid), std::move(body)).response;
    }
    http::Response get(std::string_view sid) { return request(http::Method::Get, url(sid)).response; }

    // A polling session that joined namespace "/" and consumed the connect answer.
    std::string joined_polling() {
        auto sid = open_polling();
        EXPECT_EQ(post(sid, "40").body, "ok");
        EXPECT_EQ(get(sid).body.substr(0, 9), "40{\"sid\":");
        return sid;
    }

    // --- Engine.IO WebSocket client

    struct WebSocketClient {
        std::shared_ptr<Pipe> pipe;
        std::string sid;
    };
    // A direct WebSocket session that joined namespace "/" and consumed the connect answer.
    WebSocketClient joined_websocket() {
        auto pipe = std::make_shared<Pipe>();
        start(http::Method::Get, "/socket.io/?EIO=4&transport=websocket", {}, pipe).get();
        auto sid = nlohmann::json::parse(pipe->next().substr(1))["sid"].get<std::string>();
        pipe->send("40");
        EXPECT_EQ(pipe->next().substr(0, 9), "40{\"sid\":");
        return {pipe, sid};
    }

    // Whether the engine still knows the session (a noop POST is harmless).
    bool alive(std::string_view sid) { return post(sid, "6").status == 200; }

private:
    platform::Runtime runtime_{kThreads};
    sio::Layer layer_;
};

// Splits a long-polling answer into its packets.
inline std::vector<std::string> packets(const std::string& body) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        auto end = body.find('\x1e', start);
        out.push_back(body.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

}  // namespace socketio_test
