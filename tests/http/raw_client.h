// For the server tests: a server on a port of its own with worker threads, and
// a blocking HTTP/1.1 client that speaks raw bytes and sees how a connection ends.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <poll.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/common/runtime.h"
#include "platform/http/http.h"

namespace http_test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A server on [::] and a free port, as the backend runs it: `threads` event
// loops, one thread each, connections spread over them in turn. start() serves a router.
class RunningServer {
public:
    explicit RunningServer(platform::http::ServerOptions options = {}, unsigned threads = 2) : runtime_(threads) {
        auto bound = platform::http::Server::bind(runtime_.executor(0), "[::]", 0, options);
        if (!bound) throw std::runtime_error(bound.error());
        server_ = std::move(*bound);
    }
    ~RunningServer() {
        runtime_.stop();
        runtime_.join();
    }
    void start(std::shared_ptr<const platform::http::Router> router) {
        platform::http::Server::ExecutorSource spread = [this] { return runtime_.next_executor(); };
        asio::co_spawn(runtime_.executor(0), server_->serve(std::move(router), std::move(spread)), asio::detached);
        runtime_.start();
    }
    std::uint16_t port() const { return server_->port(); }
    // An event loop's executor, for the routers' own tasks.
    asio::any_io_executor executor() { return runtime_.executor(0); }

private:
    platform::Runtime runtime_;
    std::unique_ptr<platform::http::Server> server_;
};

struct RawResponse {
    unsigned status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

// A blocking HTTP/1.1 client. No wait is endless: one that lasts longer than
// kGuard fails the test (a server that never answers or never closes).
class RawClient {
public:
    static constexpr std::chrono::milliseconds kGuard = 30s;

    // A small `receive_buffer` makes a client that stops reading back the server's writes up soon.
    RawClient(const char* address, std::uint16_t port, std::optional<int> receive_buffer = std::nullopt)
        : socket_(io_) {
        tcp::endpoint endpoint(asio::ip::make_address(address), port);
        socket_.open(endpoint.protocol());
        if (receive_buffer) socket_.set_option(asio::socket_base::receive_buffer_size(*receive_buffer));
        socket_.connect(endpoint);
    }

    void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }

    // False when the connection is gone.
    bool try_send(std::string_view bytes) {
        boost::system::error_code ec;
        asio::write(socket_, asio::buffer(bytes), ec);
        return !ec;
    }

    // Nothing when the server closed the connection first.
    std::optional<RawResponse> read_response(bool head = false) {
        std::size_t end;
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if (!fill(kGuard)) return std::nullopt;
        }
        std::string head_text = buffer_.substr(0, end);
        buffer_.erase(0, end + 4);
        RawResponse res;
        res.status = static_cast<unsigned>(std::stoi(head_text.substr(9, 3)));
        std::size_t pos = head_text.find("\r\n");
        while (pos != std::string::npos) {
            std::size_t next = head_text.find("\r\n", pos + 2);
            std::size_t count = next == std::string::npos ? std::string::npos : next - pos - 2;
            std::string line = head_text.substr(pos + 2, count);
            auto colon = line.find(':');
            std::string name = line.substr(0, colon);
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            res.headers[name] = line.substr(colon + 2);
            pos = next;
        }
        std::size_t length = res.headers.count("content-length") ? std::stoul(res.headers["content-length"]) : 0;
        if (head || res.status == 100) length = 0;
        while (buffer_.size() < length) {
            if (!fill(kGuard)) return std::nullopt;
        }
        res.body = buffer_.substr(0, length);
        buffer_.erase(0, length);
        return res;
    }

    // True when the server has closed its side (and sent nothing more).
    bool closed_by_server() {
        if (!buffer_.empty()) return false;
        return !fill(kGuard) && ended_;
    }

    // True when the connection ended in a reset rather than an orderly close.
    // A reset may destroy an answer the client has not read yet.
    bool ended_in_reset() const { return reset_; }

    // Waits for the first bytes of an answer and keeps them.
    bool wait_for_bytes() { return fill(kGuard); }

    // Reads until the server closes: the bytes received since the last read_response.
    std::size_t read_to_end() {
        while (fill(kGuard)) {
        }
        return buffer_.size();
    }

    // Reads until the server closes: the bytes themselves.
    std::string read_rest() {
        read_to_end();
        return std::exchange(buffer_, {});
    }

    // Sends `bytes` one at a time, `gap` apart, watching for the server to end
    // the connection: true when it did before all were sent.
    bool closed_while_trickling(std::string_view bytes, std::chrono::milliseconds gap) {
        for (char byte : bytes) {
            if (!try_send(std::string_view(&byte, 1))) return true;
            while (fill(gap)) {
            }
            if (ended_) return true;
        }
        return false;
    }

private:
    // Reads what arrives within `wait`; false when nothing did (`ended_` tells
    // whether the connection ended). Waiting out kGuard is a test failure.
    bool fill(std::chrono::milliseconds wait) {
        if (ended_) return false;
        pollfd ready{socket_.native_handle(), POLLIN, 0};
        int n;
        do {
            n = ::poll(&ready, 1, static_cast<int>(wait.count()));
        } while (n < 0 && errno == EINTR);
        if (n == 0) {
            if (wait >= kGuard) ADD_FAILURE() << "the server neither answered nor closed the connection";
            return false;
        }
        char chunk[65536];
        boost::system::error_code ec;
        std::size_t got = socket_.read_some(asio::buffer(chunk), ec);
        if (ec) {
            ended_ = true;
            reset_ = ec == asio::error::connection_reset;
            return false;
        }
        buffer_.append(chunk, got);
        return true;
    }

    asio::io_context io_;
    tcp::socket socket_;
    std::string buffer_;
    bool ended_ = false;
    bool reset_ = false;
};

}  // namespace http_test
