// HTTP/1.1 server: one listener, one coroutine per connection, keep-alive,
// bodies buffered up to kBodyLimit, WebSocket hand-over through the fallbacks.
// Every read and write has a deadline (ServerOptions), and the number of open
// connections is capped. Keeping a connection: connection.cpp; reading a
// request: request_reader.cpp; writing its answer: answer.cpp.
#include "platform/common/asio.h"  // before any Asio header

#include "platform/http/exchange.h"
#include "platform/common/diagnostics.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace platform::http {

namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using detail::BeastRequest;
using detail::Connection;
using detail::ConnectionExecutor;
using detail::ConnectionTable;

struct Server::Impl {
    Impl(asio::any_io_executor ex, ServerOptions opts) : executor(ex), acceptor(ex), options(opts) {}
    asio::any_io_executor executor;
    tcp::acceptor acceptor;
    ServerOptions options;
};

namespace {

class ConnectionContext final : public FallbackContext {
public:
    ConnectionContext(Connection& connection, BeastRequest& message, Request& request, const ServerOptions& options)
        : connection_(connection), message_(message), request_(request), options_(options) {}

    Request& request() override { return request_; }
    bool is_websocket_upgrade() const override { return detail::is_websocket_upgrade(message_); }
    bool connection_taken() const override { return taken_; }

    asio::awaitable<Expected<std::unique_ptr<WebSocket>, std::string>> accept_websocket() override {
        if (taken_) co_return unexpected(std::string("the connection was already taken over"));
        taken_ = true;
        if (!detail::has_valid_websocket_key(message_)) {
            // A handshake that cannot be answered is refused like any request
            // that cannot be read on; the fallback's answer is not written.
            co_await detail::refuse(connection_, 400, options_);
            co_return unexpected(std::string("the request has no valid Sec-WebSocket-Key"));
        }
        // The WebSocket keeps deadlines of its own.
        connection_.stop_deadline();
        co_return co_await detail::accept_websocket(std::move(connection_.socket), connection_.executor,
                                                    std::move(message_));
    }

private:
    Connection& connection_;
    BeastRequest& message_;
    Request& request_;
    const ServerOptions& options_;
    bool taken_ = false;
};

// A handler's exception ends as 500 for the client and one "[ERROR] " line.
Response escaped_failure(const Request& request, std::string_view what) {
    diagnostics::error_line("[ERROR] Unhandled failure answering " + request.path + ": " + std::string(what));
    return Response::text(500, "Internal Server Error");
}

// The router's answer to a request.
asio::awaitable<Response> dispatch(const Router& router, Request& request, ConnectionContext& context) {
    try {
        co_return co_await router.dispatch(request, &context);
    } catch (const std::exception& e) {
        co_return escaped_failure(request, e.what());
    } catch (...) {
        co_return escaped_failure(request, "unknown exception");
    }
}

asio::awaitable<void> session(std::shared_ptr<Connection> connection, std::shared_ptr<ConnectionTable> table,
                              std::shared_ptr<const Router> router, ServerOptions options) {
    detail::TableSeat seat(table, connection);
    Connection& conn = *connection;
    beast::flat_buffer buffer;
    std::string head_scratch;
    beast::error_code ec;
    for (;;) {
        if (buffer.size() == 0 && !co_await detail::await_request(conn, buffer, options)) co_return;
        auto incoming = co_await detail::read_request(conn, buffer, options);
        if (!incoming) co_return;
        Request& request = incoming->request;
        const bool head = request.method == Method::Head;
        const bool keep_alive = request.keep_alive && !incoming->too_large;

        // A handler may take its time (a long poll, say): no deadline runs meanwhile.
        conn.expires_never();
        ConnectionContext context(conn, incoming->message, request, options);
        Response response = co_await dispatch(*router, request, context);
        if (context.connection_taken()) co_return;

        co_await detail::write_response(conn, response, head, keep_alive, options.write_timeout, head_scratch, ec);
        if (ec) co_return;
        if (incoming->too_large) {
            co_await detail::close_after_unread_request(conn, options.drain_timeout);
            co_return;
        }
        if (!keep_alive) {
            conn.socket.shutdown(tcp::socket::shutdown_send, ec);
            co_return;
        }
    }
}

}  // namespace

Expected<OpenFileLimit, std::string> raise_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return unexpected(std::string(std::strerror(errno)));
    OpenFileLimit result{limit.rlim_cur, limit.rlim_cur};
    rlim_t target = limit.rlim_max;
    if (target == RLIM_INFINITY) {
        // The kernel takes no "unlimited" for open files; its ceiling is nr_open.
        std::ifstream nr_open("/proc/sys/fs/nr_open");
        unsigned long long ceiling = 0;
        if (!(nr_open >> ceiling) || ceiling == 0) return unexpected(std::string("cannot read /proc/sys/fs/nr_open"));
        target = static_cast<rlim_t>(ceiling);
    }
    if (limit.rlim_cur >= target) return result;
    limit.rlim_cur = target;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return unexpected(std::string(std::strerror(errno)));
    result.after = target;
    return result;
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() = default;

Expected<std::unique_ptr<Server>, std::string> Server::bind(asio::any_io_executor ex, std::string_view address,
                                                            std::uint16_t port, ServerOptions options) {
    std::string host(address);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    beast::error_code ec;
    auto ip = asio::ip::make_address(host, ec);
    if (ec) return unexpected(ec.message());
    tcp::endpoint endpoint(ip, port);

    auto impl = std::make_unique<Impl>(ex, options);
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
    co_await serve(std::move(router), {});
}

asio::awaitable<void> Server::serve(std::shared_ptr<const Router> router, ExecutorSource next) {
    // Process-wide: the cap counts the connections of every thread.
    auto table = std::make_shared<ConnectionTable>(detail::connection_cap(impl_->options.max_connections));
    for (;;) {
        ConnectionExecutor executor = next ? next() : ConnectionExecutor(asio::make_strand(impl_->executor));
        tcp::socket socket(executor);
        beast::error_code ec;
        co_await impl_->acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
        if (ec == asio::error::operation_aborted || !impl_->acceptor.is_open()) co_return;
        if (ec) {
            // Out of descriptors and the like: pause instead of spinning.
            asio::steady_timer pause(impl_->executor, std::chrono::milliseconds(100));
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        auto connection = std::make_shared<Connection>(std::move(socket), executor);
        if (!table->admit(connection)) {
            // Every place is taken by a connection at work: refuse at once rather than queue.
            connection->socket.close(ec);
            continue;
        }
        // Nothing else ends a connection whose client vanished without closing
        // it (power loss, a dropped NAT entry): the kernel's probes find those.
        connection->socket.set_option(asio::socket_base::keep_alive(true), ec);
        // An answer leaves at once, not held back until the client's
        // acknowledgement of the one before it.
        connection->socket.set_option(tcp::no_delay(true), ec);
        asio::co_spawn(executor, session(std::move(connection), table, router, impl_->options), asio::detached);
    }
}

}  // namespace platform::http
