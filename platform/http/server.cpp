// HTTP/1.1 server: one listener, one coroutine per connection, keep-alive,
// bodies buffered up to kBodyLimit, WebSocket hand-over through the fallbacks.
// Every read and write has a deadline (ServerOptions), and the number of open
// connections is capped.
#include "platform/common/asio.h"  // before any Asio header

#include "platform/http/beast_io.h"
#include "platform/common/diagnostics.h"
#include "platform/common/text.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <limits>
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
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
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

// One accepted connection. The socket is used on `executor` only; the
// connection table reaches it from other threads through a post.
//
// The deadline of the connection's current stage is kept on one timer. Moving
// the deadline later leaves the timer as it is: when it fires early it is set
// again for the deadline then in force; only a deadline sooner than the timer
// moves it. The stages that follow each other on a kept-alive connection
// (idle, header, answer, idle) seldom do, so a request costs no timer
// operation. A deadline that passes closes the socket, which ends the
// operation waiting on it.
struct Connection : std::enable_shared_from_this<Connection> {
    using Clock = asio::steady_timer::clock_type;

    Connection(tcp::socket s, ConnectionExecutor ex) : socket(std::move(s)), executor(std::move(ex)), timer(executor) {}
    tcp::socket socket;
    ConnectionExecutor executor;

    void expires_after(std::chrono::milliseconds limit) {
        due = Clock::now() + limit;
        if (!armed || due < timer.expiry()) arm(due);
    }
    void expires_never() { due = Clock::time_point::max(); }
    // No deadline from here on (the session ends, or hands the socket over).
    void stop_deadline() {
        expires_never();
        if (armed) timer.cancel();
        armed = false;
    }

    // Where the connection stands for the table; read and changed from any thread.
    enum State : std::uint8_t { Busy, Idle, Closed };
    std::atomic<std::uint8_t> state{Busy};
    std::atomic<Clock::rep> idle_since{0};  // while Idle
    std::size_t slot = 0;                   // place in the table's list; guarded by its mutex

private:
    void arm(Clock::time_point at) {
        armed = true;
        timer.expires_at(at);
        timer.async_wait([weak = weak_from_this()](const beast::error_code& ec) {
            if (ec) return;
            if (auto self = weak.lock()) self->deadline_reached();
        });
    }

    void deadline_reached() {
        armed = false;
        if (due == Clock::time_point::max()) return;
        if (Clock::now() < due) {
            arm(due);
            return;
        }
        beast::error_code ignored;
        socket.close(ignored);
    }

    asio::steady_timer timer;
    Clock::time_point due = Clock::time_point::max();
    bool armed = false;
};

// The open connections: their number, capped, and which of them are idle. A
// connection is idle while it waits for the first byte of a request. Going
// idle and busy again, once per request, touches only the connection's own
// atomics; the list of all connections changes once per connection, and is
// searched for the connection idle for longest only at the cap.
class ConnectionTable {
public:
    explicit ConnectionTable(std::size_t cap) : cap_(std::max<std::size_t>(cap, 1)) {}

    // Makes room for a new connection: true when it may be served (and it is
    // counted from now). At the cap the connection idle for longest is closed
    // and its place given over.
    bool admit(const std::shared_ptr<Connection>& connection) {
        std::shared_ptr<Connection> victim;
        {
            std::lock_guard lock(mutex_);
            if (open_ < cap_) {
                ++open_;
            } else {
                victim = take_oldest_idle();
                if (!victim) return false;
            }
            connection->slot = all_.size();
            all_.push_back(connection);
        }
        if (victim) {
            asio::post(victim->executor, [victim] {
                beast::error_code ec;
                victim->socket.shutdown(tcp::socket::shutdown_both, ec);
                victim->socket.close(ec);
            });
        }
        return true;
    }

    static void become_idle(Connection& connection) {
        connection.idle_since.store(Connection::Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        std::uint8_t busy = Connection::Busy;
        connection.state.compare_exchange_strong(busy, Connection::Idle, std::memory_order_release);
    }

    // Leaves the idle state; false when the connection was closed to make room meanwhile.
    static bool become_busy(Connection& connection) {
        std::uint8_t idle = Connection::Idle;
        return connection.state.compare_exchange_strong(idle, Connection::Busy, std::memory_order_acquire) ||
               idle == Connection::Busy;
    }

    void release(Connection& connection) {
        const auto was = connection.state.exchange(Connection::Closed);
        std::lock_guard lock(mutex_);
        if (connection.slot < all_.size() && all_[connection.slot].get() == &connection) {
            all_.back()->slot = connection.slot;
            std::swap(all_[connection.slot], all_.back());
            all_.pop_back();
        }
        if (was != Connection::Closed) --open_;  // a connection closed to make room gave its place over
    }

private:
    // Under the lock: closes (in the table) the idle connection that has
    // waited longest, if any. A connection that turns busy meanwhile is left alone.
    std::shared_ptr<Connection> take_oldest_idle() {
        for (;;) {
            Connection* oldest = nullptr;
            Connection::Clock::rep oldest_since = 0;
            for (const auto& c : all_) {
                if (c->state.load(std::memory_order_acquire) != Connection::Idle) continue;
                const auto since = c->idle_since.load(std::memory_order_relaxed);
                if (!oldest || since < oldest_since) {
                    oldest = c.get();
                    oldest_since = since;
                }
            }
            if (!oldest) return nullptr;
            std::uint8_t idle = Connection::Idle;
            if (oldest->state.compare_exchange_strong(idle, Connection::Closed)) return all_[oldest->slot];
        }
    }

    std::mutex mutex_;
    const std::size_t cap_;
    std::size_t open_ = 0;
    std::vector<std::shared_ptr<Connection>> all_;
};

// Holds a connection's place in the table for the life of its session.
class TableSeat {
public:
    TableSeat(std::shared_ptr<ConnectionTable> table, std::shared_ptr<Connection> connection)
        : table_(std::move(table)), connection_(std::move(connection)) {}
    TableSeat(const TableSeat&) = delete;
    TableSeat& operator=(const TableSeat&) = delete;
    ~TableSeat() {
        connection_->stop_deadline();
        table_->release(*connection_);
    }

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
    ConnectionContext(Connection& connection, BeastRequest& message, Request& request)
        : connection_(connection), message_(message), request_(request) {}

    Request& request() override { return request_; }
    bool is_websocket_upgrade() const override { return detail::is_websocket_upgrade(message_); }
    bool connection_taken() const override { return taken_; }

    asio::awaitable<Expected<std::unique_ptr<WebSocket>, std::string>> accept_websocket() override {
        if (taken_) co_return unexpected(std::string("the connection was already taken over"));
        taken_ = true;
        // The WebSocket keeps deadlines of its own.
        connection_.stop_deadline();
        co_return co_await detail::accept_websocket(std::move(connection_.socket), connection_.executor,
                                                    std::move(message_));
    }

private:
    Connection& connection_;
    BeastRequest& message_;
    Request& request_;
    bool taken_ = false;
};

// Beast's way of trimming a field value: optional white space at either end.
std::string_view trimmed(std::string_view value) {
    auto is_ows = [](char c) { return c == ' ' || c == '\t'; };
    while (!value.empty() && is_ows(value.front())) value.remove_prefix(1);
    while (!value.empty() && is_ows(value.back())) value.remove_suffix(1);
    return value;
}

// The head of an answer, written into `out` byte for byte as Beast writes
// detail::beast_response's message (status line, Content-Type, the
// extra headers, "Connection: close" when not kept alive, Content-Length).
// False for the few answers where Beast would rearrange or refuse the fields:
// an extra header that Beast manages itself, or a body on a status that takes none.
bool answer_head(const Response& res, bool keep_alive, std::string& out) {
    const auto status = static_cast<bhttp::status>(res.status);
    const bool bodiless = bhttp::to_status_class(res.status) == bhttp::status_class::informational ||
                          status == bhttp::status::no_content || status == bhttp::status::not_modified;
    if (res.status < 100 || res.status > 999 || (bodiless && !res.body.empty())) return false;
    for (const auto& h : res.headers) {
        if (beast::iequals(h.name, "connection") || beast::iequals(h.name, "content-length") ||
            beast::iequals(h.name, "transfer-encoding")) {
            return false;
        }
    }
    const auto reason = bhttp::obsolete_reason(status);
    out.clear();
    out += "HTTP/1.1 ";
    out += static_cast<char>('0' + res.status / 100);
    out += static_cast<char>('0' + res.status / 10 % 10);
    out += static_cast<char>('0' + res.status % 10);
    out += ' ';
    out.append(reason.data(), reason.size());
    out += "\r\n";
    auto field = [&out](std::string_view name, std::string_view value) {
        out += name;
        out += ": ";
        out += trimmed(value);
        out += "\r\n";
    };
    if (res.content_type) field("Content-Type", *res.content_type);
    for (const auto& h : res.headers) field(h.name, h.value);
    if (!keep_alive) field("Connection", "close");
    char length[24];
    auto [end, error] = std::to_chars(length, length + sizeof length, res.body.size());
    field("Content-Length", std::string_view(length, static_cast<std::size_t>(end - length)));
    out += "\r\n";
    return true;
}

// Sends what the socket takes without waiting: the bytes sent, 0 when it is
// full; `ec` set when the connection failed.
std::size_t send_now(tcp::socket& socket, const std::array<asio::const_buffer, 2>& buffers, beast::error_code& ec) {
    std::array<iovec, 2> parts{};
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        parts[i].iov_base = const_cast<void*>(buffers[i].data());
        parts[i].iov_len = buffers[i].size();
    }
    msghdr message{};
    message.msg_iov = parts.data();
    message.msg_iovlen = parts.size();
    for (;;) {
        const ssize_t n = ::sendmsg(socket.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) ec.assign(errno, boost::system::system_category());
        return 0;
    }
}

// Writes an answer (its head only for HEAD). `scratch` holds the head, and
// keeps its room from one answer to the next.
asio::awaitable<void> write_response(Connection& connection, const Response& res, bool head, bool keep_alive,
                                     std::chrono::milliseconds deadline, std::string& scratch, beast::error_code& ec) {
    connection.expires_after(deadline);
    ec = {};
    if (answer_head(res, keep_alive, scratch)) {
        std::array<asio::const_buffer, 2> buffers{asio::buffer(scratch),
                                                  asio::buffer(res.body.data(), head ? 0 : res.body.size())};
        // Most answers fit the socket's buffer: written here, they complete
        // without the post (and the extra turn of the event loop) that an
        // asynchronous write finishing at once costs. The rest, if any, waits.
        std::size_t sent = send_now(connection.socket, buffers, ec);
        if (ec) co_return;
        for (auto& b : buffers) {
            const std::size_t skip = std::min(sent, b.size());
            b += skip;
            sent -= skip;
        }
        if (buffers[0].size() + buffers[1].size() == 0) co_return;
        co_await asio::async_write(connection.socket, buffers, asio::redirect_error(asio::use_awaitable, ec));
        co_return;
    }
    auto msg = detail::beast_response(res, head, keep_alive);
    co_await bhttp::async_write(connection.socket, msg, asio::redirect_error(asio::use_awaitable, ec));
}

// Ends a connection whose request was left partly unread: stop sending, read
// and drop what the client still sends (bounded in bytes and in time), then
// close. Closing with unread bytes would reset the connection, and the reset
// can destroy the answer before the client has read it.
asio::awaitable<void> close_after_unread_request(Connection& connection, std::chrono::milliseconds deadline) {
    beast::error_code ec;
    connection.socket.shutdown(tcp::socket::shutdown_send, ec);
    ec = {};
    connection.expires_after(deadline);
    std::array<char, 16 * 1024> sink;
    std::size_t drained = 0;
    while (!ec && drained < kDrainLimit) {
        drained += co_await connection.socket.async_read_some(asio::buffer(sink),
                                                              asio::redirect_error(asio::use_awaitable, ec));
    }
    connection.socket.close(ec);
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
asio::awaitable<void> refuse(Connection& connection, unsigned status, const ServerOptions& options) {
    beast::error_code ec;
    std::string head;
    co_await write_response(connection, Response::empty(status), false, false, options.write_timeout, head, ec);
    if (!ec) co_await close_after_unread_request(connection, options.drain_timeout);
}

// A handler's exception ends as 500 for the client and one "[ERROR] " line.
Response escaped_failure(const Request& request, std::string_view what) {
    diagnostics::error_line("[ERROR] Unhandled failure answering " + request.path + ": " + std::string(what));
    return Response::text(500, "Internal Server Error");
}

asio::awaitable<void> session(std::shared_ptr<Connection> connection, std::shared_ptr<ConnectionTable> table,
                              std::shared_ptr<const Router> router, ServerOptions options) {
    TableSeat seat(table, connection);
    Connection& conn = *connection;
    tcp::socket& stream = conn.socket;
    beast::flat_buffer buffer;
    std::string head_scratch;
    beast::error_code ec;
    for (;;) {
        if (buffer.size() == 0) {
            // Idle until a request begins; the table may close the connection meanwhile.
            ConnectionTable::become_idle(conn);
            conn.expires_after(options.idle_timeout);
            std::size_t n = co_await stream.async_read_some(buffer.prepare(kFirstRead),
                                                            asio::redirect_error(asio::use_awaitable, ec));
            buffer.commit(n);
            if (!ConnectionTable::become_busy(conn) || ec) co_return;
        }

        bhttp::request_parser<bhttp::string_body> parser;
        // No limit while the header is read (the declared length is checked below);
        // Beast 1.74 mishandles boost::none here.
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        parser.header_limit(kHeaderLimit);
        conn.expires_after(options.header_timeout);
        // A head that arrived whole (the usual case) is parsed here, as Beast's
        // read would parse it; only a partial one waits for more. Beast would
        // complete a read that needed no I/O through a post: one more turn of
        // the event loop, and a system call, per request.
        ec = {};
        const auto used = parser.put(buffer.data(), ec);
        buffer.consume(used);
        if (ec == bhttp::error::need_more) {
            ec = {};
            co_await bhttp::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        }
        if (ec) {
            if (auto status = refusal_status(ec, parser.get(), buffer)) co_await refuse(conn, *status, options);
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
                    conn.expires_after(options.write_timeout);
                    co_await bhttp::async_write(stream, go_on, asio::redirect_error(asio::use_awaitable, ec));
                    if (ec) co_return;
                }
                parser.body_limit(kBodyLimit);
                conn.expires_after(options.body_timeout);
                co_await bhttp::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
                if (ec == bhttp::error::body_limit) {
                    too_large = true;
                } else if (ec) {
                    // A malformed body (a bad chunk size, say) is answered; a lost connection is not.
                    if (auto status = refusal_status(ec, parser.get(), buffer)) {
                        co_await refuse(conn, *status, options);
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
        conn.expires_never();
        ConnectionContext context(conn, message, request);
        Response response;
        try {
            response = co_await router->dispatch(request, &context);
        } catch (const std::exception& e) {
            response = escaped_failure(request, e.what());
        } catch (...) {
            response = escaped_failure(request, "unknown exception");
        }
        if (context.connection_taken()) co_return;

        co_await write_response(conn, response, head, keep_alive, options.write_timeout, head_scratch, ec);
        if (ec) co_return;
        if (too_large) {
            co_await close_after_unread_request(conn, options.drain_timeout);
            co_return;
        }
        if (!keep_alive) {
            stream.shutdown(tcp::socket::shutdown_send, ec);
            co_return;
        }
    }
}

}  // namespace

namespace detail {

BeastResponse beast_response(const Response& res, bool head, bool keep_alive) {
    BeastResponse msg;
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
    return msg;
}

}  // namespace detail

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
