// HTTP/1.1 server: one listener, one coroutine per connection, keep-alive,
// bodies buffered up to kBodyLimit, WebSocket hand-over through the fallbacks.
#include <utility>  // before Asio (g++ 12)

#include "platform/http/beast_io.h"

#include <array>
#include <chrono>
#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace platform::http {

namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using detail::BeastRequest;
using detail::Strand;

struct Server::Impl {
    explicit Impl(asio::any_io_executor ex) : executor(ex), acceptor(ex) {}
    asio::any_io_executor executor;
    tcp::acceptor acceptor;
};

namespace {

// Bytes read and dropped after refusing an oversized body, so that the client
// sees the answer instead of a reset connection.
constexpr std::size_t kDrainLimit = 64 * 1024 * 1024;

// Room for large cookies; Beast's own default (8 KiB) refuses some browsers.
constexpr std::uint32_t kHeaderLimit = 64 * 1024;

Method to_method(bhttp::verb verb) {
    switch (verb) {
        case bhttp::verb::get: return Method::Get;
        case bhttp::verb::head: return Method::Head;
        case bhttp::verb::post: return Method::Post;
        case bhttp::verb::put: return Method::Put;
        case bhttp::verb::delete_: return Method::Delete;
        case bhttp::verb::patch: return Method::Patch;
        case bhttp::verb::options: return Method::Options;
        default: return Method::Other;
    }
}

std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

Request to_request(const BeastRequest& msg) {
    Request req;
    req.method = to_method(msg.method());
    req.target = std::string(sv(msg.target()));
    auto q = req.target.find('?');
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) req.query = req.target.substr(q + 1);
    for (const auto& field : msg) {
        req.headers.push_back({lower(sv(field.name_string())), std::string(sv(field.value()))});
    }
    req.keep_alive = msg.keep_alive();
    return req;
}

bool expects_continue(const BeastRequest& msg) {
    auto it = msg.find(bhttp::field::expect);
    return it != msg.end() && lower(sv(it->value())) == "100-continue";
}

class ConnectionContext final : public FallbackContext {
public:
    ConnectionContext(tcp::socket& socket, Strand strand, BeastRequest& message, Request& request)
        : socket_(socket), strand_(std::move(strand)), message_(message), request_(request) {}

    Request& request() override { return request_; }
    bool is_websocket_upgrade() const override { return detail::is_websocket_upgrade(message_); }
    bool connection_taken() const override { return taken_; }

    asio::awaitable<Expected<std::unique_ptr<WebSocket>, std::string>> accept_websocket() override {
        if (taken_) co_return unexpected(std::string("the connection was already taken over"));
        taken_ = true;
        co_return co_await detail::accept_websocket(std::move(socket_), strand_, std::move(message_));
    }

private:
    tcp::socket& socket_;
    Strand strand_;
    BeastRequest& message_;
    Request& request_;
    bool taken_ = false;
};

asio::awaitable<void> write_response(tcp::socket& socket, const Response& res, bool head, bool keep_alive,
                                     beast::error_code& ec) {
    bhttp::response<bhttp::string_body> msg;
    msg.version(11);
    msg.result(res.status);
    if (res.content_type) msg.set(bhttp::field::content_type, *res.content_type);
    for (const auto& h : res.headers) msg.insert(h.name, h.value);
    msg.keep_alive(keep_alive);
    if (head) {
        msg.content_length(res.body.size());
    } else {
        msg.body() = res.body;
        msg.prepare_payload();
    }
    co_await bhttp::async_write(socket, msg, asio::redirect_error(asio::use_awaitable, ec));
}

// Ends a connection whose request body was left unread: stop sending, read
// what the client still sends (up to a bound), then close.
asio::awaitable<void> close_after_unread_body(tcp::socket& socket) {
    beast::error_code ec;
    socket.shutdown(tcp::socket::shutdown_send, ec);
    std::array<char, 16 * 1024> sink;
    std::size_t drained = 0;
    while (!ec && drained < kDrainLimit) {
        drained += co_await socket.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
    }
    socket.close(ec);
}

asio::awaitable<void> session(tcp::socket socket, Strand strand, std::shared_ptr<const Router> router) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    for (;;) {
        bhttp::request_parser<bhttp::string_body> parser;
        // No limit while the header is read (the declared length is checked below);
        // Beast 1.74 mishandles boost::none here.
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        parser.header_limit(kHeaderLimit);
        co_await bhttp::async_read_header(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec == bhttp::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset) {
            co_return;
        }
        if (ec) {
            // Not HTTP: answer once and stop.
            unsigned status = ec == bhttp::error::header_limit ? 431 : 400;
            co_await write_response(socket, Response::empty(status), false, false, ec);
            co_return;
        }

        bool too_large = false;
        if (!parser.is_done()) {
            auto declared = parser.content_length();
            if (declared && *declared > kBodyLimit) {
                too_large = true;
            } else {
                if (expects_continue(parser.get())) {
                    bhttp::response<bhttp::empty_body> go_on{bhttp::status::continue_, 11};
                    co_await bhttp::async_write(socket, go_on, asio::redirect_error(asio::use_awaitable, ec));
                    if (ec) co_return;
                }
                parser.body_limit(kBodyLimit);
                co_await bhttp::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
                if (ec == bhttp::error::body_limit) {
                    too_large = true;
                } else if (ec) {
                    co_return;
                }
            }
        }

        BeastRequest& message = parser.get();
        Request request = to_request(message);
        if (too_large) {
            request.body_too_large = true;
        } else {
            request.body = std::move(message.body());
        }
        const bool head = request.method == Method::Head;
        const bool keep_alive = request.keep_alive && !too_large;

        ConnectionContext context(socket, strand, message, request);
        Response response;
        try {
            response = co_await router->dispatch(request, &context);
        } catch (...) {
            co_return;  // a failing handler ends its connection only
        }
        if (context.connection_taken()) co_return;

        co_await write_response(socket, response, head, keep_alive, ec);
        if (ec) co_return;
        if (too_large) {
            co_await close_after_unread_body(socket);
            co_return;
        }
        if (!keep_alive) {
            socket.shutdown(tcp::socket::shutdown_send, ec);
            co_return;
        }
    }
}

}  // namespace

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() = default;

Expected<std::unique_ptr<Server>, std::string> Server::bind(asio::any_io_executor ex, std::string_view address,
                                                            std::uint16_t port) {
    std::string host(address);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    beast::error_code ec;
    auto ip = asio::ip::make_address(host, ec);
    if (ec) return unexpected(ec.message());
    tcp::endpoint endpoint(ip, port);

    auto impl = std::make_unique<Impl>(ex);
    auto& acceptor = impl->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (ec) return unexpected(ec.message());
    if (ip.is_v6()) {
        acceptor.set_option(asio::ip::v6_only(false), ec);
        if (ec) return unexpected(ec.message());
    }
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (ec) return unexpected(ec.message());
    acceptor.bind(endpoint, ec);
    if (ec) return unexpected(ec.message());
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return unexpected(ec.message());
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::uint16_t Server::port() const {
    beast::error_code ec;
    return impl_->acceptor.local_endpoint(ec).port();
}

asio::awaitable<void> Server::serve(std::shared_ptr<const Router> router) {
    for (;;) {
        Strand strand = asio::make_strand(impl_->executor);
        tcp::socket socket(strand);
        beast::error_code ec;
        co_await impl_->acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
        if (ec == asio::error::operation_aborted || !impl_->acceptor.is_open()) co_return;
        if (ec) {
            // Out of descriptors and the like: pause instead of spinning.
            asio::steady_timer pause(impl_->executor, std::chrono::milliseconds(100));
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        // Nothing else ends a connection whose client vanished without closing
        // it (power loss, a dropped NAT entry): the kernel's probes find those.
        socket.set_option(asio::socket_base::keep_alive(true), ec);
        asio::co_spawn(strand, session(std::move(socket), strand, router), asio::detached);
    }
}

}  // namespace platform::http
