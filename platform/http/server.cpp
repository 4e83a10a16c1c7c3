// HTTP/1.1 server: one listener, one coroutine per connection, keep-alive,
// bodies buffered up to kBodyLimit, WebSocket hand-over through the fallbacks.
// Every read and write has a deadline (ServerOptions), and the number of open
// connections is capped.
#include "platform/common/asio.h"  // before any Asio header

#include "platform/http/beast_io.h"
#include "platform/common/diagnostics.h"
#include "platform/common/text.h"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <limits>
#include <list>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

namespace platform::http {

namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using detail::BeastRequest;
using detail::ConnectionExecutor;

struct Server::Impl {
    Impl(asio::any_io_executor ex, ServerOptions opts) : executor(ex), acceptor(ex), options(opts) {}
    asio::any_io_executor executor;
    tcp::acceptor acceptor;
    ServerOptions options;
};

namespace {

// Bytes read and dropped after refusing a request, so that the client sees the
// answer instead of a reset connection.
constexpr std::size_t kDrainLimit = 64 * 1024 * 1024;

// Room for the first read of a request.
constexpr std::size_t kFirstRead = 16 * 1024;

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

using text::to_lower;

Request to_request(const BeastRequest& msg) {
    Request req;
    req.method = to_method(msg.method());
    req.target = std::string(sv(msg.target()));
    auto q = req.target.find('?');
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) req.query = req.target.substr(q + 1);
    for (const auto& field : msg) {
        req.headers.push_back({to_lower(sv(field.name_string())), std::string(sv(field.value()))});
    }
    req.keep_alive = msg.keep_alive();
    return req;
}

bool expects_continue(const BeastRequest& msg) {
    auto it = msg.find(bhttp::field::expect);
    return it != msg.end() && to_lower(sv(it->value())) == "100-continue";
}

// One accepted connection. The stream is used on `executor` only; the
// connection table reaches it from other threads through a post.
struct Connection {
    Connection(tcp::socket socket, ConnectionExecutor ex) : stream(std::move(socket)), executor(std::move(ex)) {}
    beast::tcp_stream stream;
    ConnectionExecutor executor;
    // Guarded by the table's mutex.
    bool idle = false;
    bool evicted = false;
    std::list<std::shared_ptr<Connection>>::iterator idle_entry;
};

// The open connections: their number, capped, and the idle ones, oldest first.
// A connection is idle while it waits for the first byte of a request.
class ConnectionTable {
public:
    explicit ConnectionTable(std::size_t cap) : cap_(std::max<std::size_t>(cap, 1)) {}

    // Makes room for a new connection: true when it may be served. At the cap
    // the connection idle for longest is closed and its place given over.
    bool admit() {
        std::shared_ptr<Connection> victim;
        {
            std::lock_guard lock(mutex_);
            if (open_ < cap_) {
                ++open_;
                return true;
            }
            if (idle_.empty()) return false;
            victim = idle_.front();
            idle_.pop_front();
            victim->idle = false;
            victim->evicted = true;
        }
        asio::post(victim->executor, [victim] {
            beast::error_code ec;
            victim->stream.socket().shutdown(tcp::socket::shutdown_both, ec);
            victim->stream.close();
        });
        return true;
    }

    void become_idle(const std::shared_ptr<Connection>& connection) {
        std::lock_guard lock(mutex_);
        if (connection->evicted || connection->idle) return;
        connection->idle_entry = idle_.insert(idle_.end(), connection);
        connection->idle = true;
    }

    // Leaves the idle list; false when the connection was closed to make room meanwhile.
    bool become_busy(Connection& connection) {
        std::lock_guard lock(mutex_);
        if (connection.evicted) return false;
        drop_idle(connection);
        return true;
    }

    void release(Connection& connection) {
        std::lock_guard lock(mutex_);
        drop_idle(connection);
        if (!connection.evicted) --open_;
        connection.evicted = true;
    }

private:
    void drop_idle(Connection& connection) {
        if (!connection.idle) return;
        idle_.erase(connection.idle_entry);
        connection.idle = false;
    }

    std::mutex mutex_;
    const std::size_t cap_;
    std::size_t open_ = 0;
    std::list<std::shared_ptr<Connection>> idle_;
};

// Holds a connection's place in the table for the life of its session.
class TableSeat {
public:
    TableSeat(std::shared_ptr<ConnectionTable> table, std::shared_ptr<Connection> connection)
        : table_(std::move(table)), connection_(std::move(connection)) {}
    TableSeat(const TableSeat&) = delete;
    TableSeat& operator=(const TableSeat&) = delete;
    ~TableSeat() { table_->release(*connection_); }

private:
    std::shared_ptr<ConnectionTable> table_;
    std::shared_ptr<Connection> connection_;
};

// The connection cap in force: the configured one, held to three quarters of
// the soft open-file limit so that descriptors remain for everything else.
std::size_t connection_cap(std::size_t configured) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return configured;
    return std::min<std::size_t>(configured, limit.rlim_cur / 4 * 3);
}

class ConnectionContext final : public FallbackContext {
public:
    ConnectionContext(beast::tcp_stream& stream, ConnectionExecutor executor, BeastRequest& message, Request& request)
        : stream_(stream), executor_(std::move(executor)), message_(message), request_(request) {}

    Request& request() override { return request_; }
    bool is_websocket_upgrade() const override { return detail::is_websocket_upgrade(message_); }
    bool connection_taken() const override { return taken_; }

    asio::awaitable<Expected<std::unique_ptr<WebSocket>, std::string>> accept_websocket() override {
        if (taken_) co_return unexpected(std::string("the connection was already taken over"));
        taken_ = true;
        // The WebSocket keeps deadlines of its own.
        stream_.expires_never();
        co_return co_await detail::accept_websocket(stream_.release_socket(), executor_, std::move(message_));
    }

private:
    beast::tcp_stream& stream_;
    ConnectionExecutor executor_;
    BeastRequest& message_;
    Request& request_;
    bool taken_ = false;
};

asio::awaitable<void> write_response(beast::tcp_stream& stream, const Response& res, bool head, bool keep_alive,
                                     std::chrono::milliseconds deadline, beast::error_code& ec) {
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
    stream.expires_after(deadline);
    co_await bhttp::async_write(stream, msg, asio::redirect_error(asio::use_awaitable, ec));
}

// Ends a connection whose request was left partly unread: stop sending, read
// and drop what the client still sends (bounded in bytes and in time), then
// close. Closing with unread bytes would reset the connection, and the reset
// can destroy the answer before the client has read it.
asio::awaitable<void> close_after_unread_request(beast::tcp_stream& stream, std::chrono::milliseconds deadline) {
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    ec = {};
    stream.expires_after(deadline);
    std::array<char, 16 * 1024> sink;
    std::size_t drained = 0;
    while (!ec && drained < kDrainLimit) {
        drained += co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
    }
    stream.close();
}

// The answer to a request the parser refused; nothing when the connection
// itself ended (closed, reset, timed out), where no answer can arrive.
std::optional<unsigned> refusal_status(const beast::error_code& ec, const BeastRequest& message,
                                       const beast::flat_buffer& buffer) {
    if (ec.category() != bhttp::make_error_code(bhttp::error::bad_target).category()) return std::nullopt;
    switch (static_cast<bhttp::error>(ec.value())) {
        case bhttp::error::end_of_stream:
        case bhttp::error::partial_message:
        case bhttp::error::short_read: return std::nullopt;
        case bhttp::error::body_limit: return 413;
        case bhttp::error::header_limit: {
            // 414 when the limit was reached inside the request line itself.
            if (!message.target().empty()) return 431;
            std::string_view head(static_cast<const char*>(buffer.data().data()),
                                  std::min<std::size_t>(buffer.size(), kHeaderLimit));
            return head.find("\r\n") == std::string_view::npos ? 414 : 431;
        }
        default: return 400;
    }
}

// Answers a request that cannot be read on, then ends the connection.
asio::awaitable<void> refuse(beast::tcp_stream& stream, unsigned status, const ServerOptions& options) {
    beast::error_code ec;
    co_await write_response(stream, Response::empty(status), false, false, options.write_timeout, ec);
    if (!ec) co_await close_after_unread_request(stream, options.drain_timeout);
}

// A handler's exception ends as 500 for the client and one "[ERROR] " line.
Response escaped_failure(const Request& request, std::string_view what) {
    diagnostics::error_line("[ERROR] Unhandled failure answering " + request.path + ": " + std::string(what));
    return Response::text(500, "Internal Server Error");
}

asio::awaitable<void> session(std::shared_ptr<Connection> connection, std::shared_ptr<ConnectionTable> table,
                              std::shared_ptr<const Router> router, ServerOptions options) {
    TableSeat seat(table, connection);
    beast::tcp_stream& stream = connection->stream;
    beast::flat_buffer buffer;
    beast::error_code ec;
    for (;;) {
        if (buffer.size() == 0) {
            // Idle until a request begins; the table may close the connection meanwhile.
            table->become_idle(connection);
            stream.expires_after(options.idle_timeout);
            std::size_t n = co_await stream.async_read_some(buffer.prepare(kFirstRead),
                                                            asio::redirect_error(asio::use_awaitable, ec));
            buffer.commit(n);
            if (!table->become_busy(*connection) || ec) co_return;
        }

        bhttp::request_parser<bhttp::string_body> parser;
        // No limit while the header is read (the declared length is checked below);
        // Beast 1.74 mishandles boost::none here.
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        parser.header_limit(kHeaderLimit);
        stream.expires_after(options.header_timeout);
        co_await bhttp::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (auto status = refusal_status(ec, parser.get(), buffer)) co_await refuse(stream, *status, options);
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
                    stream.expires_after(options.write_timeout);
                    co_await bhttp::async_write(stream, go_on, asio::redirect_error(asio::use_awaitable, ec));
                    if (ec) co_return;
                }
                parser.body_limit(kBodyLimit);
                stream.expires_after(options.body_timeout);
                co_await bhttp::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
                if (ec == bhttp::error::body_limit) {
                    too_large = true;
                } else if (ec) {
                    // A malformed body (a bad chunk size, say) is answered; a lost connection is not.
                    if (auto status = refusal_status(ec, parser.get(), buffer)) {
                        co_await refuse(stream, *status, options);
                    }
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

        // A handler may take its time (a long poll, say): no deadline runs meanwhile.
        stream.expires_never();
        ConnectionContext context(stream, connection->executor, message, request);
        Response response;
        try {
            response = co_await router->dispatch(request, &context);
        } catch (const std::exception& e) {
            response = escaped_failure(request, e.what());
        } catch (...) {
            response = escaped_failure(request, "unknown exception");
        }
        if (context.connection_taken()) co_return;

        co_await write_response(stream, response, head, keep_alive, options.write_timeout, ec);
        if (ec) co_return;
        if (too_large) {
            co_await close_after_unread_request(stream, options.drain_timeout);
            co_return;
        }
        if (!keep_alive) {
            stream.socket().shutdown(tcp::socket::shutdown_send, ec);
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
    auto table = std::make_shared<ConnectionTable>(connection_cap(impl_->options.max_connections));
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
        if (!table->admit()) {
            // Every place is taken by a connection at work: refuse at once rather than queue.
            socket.close(ec);
            continue;
        }
        // Nothing else ends a connection whose client vanished without closing
        // it (power loss, a dropped NAT entry): the kernel's probes find those.
        socket.set_option(asio::socket_base::keep_alive(true), ec);
        auto connection = std::make_shared<Connection>(std::move(socket), executor);
        asio::co_spawn(executor, session(std::move(connection), table, router, impl_->options), asio::detached);
    }
}

}  // namespace platform::http
