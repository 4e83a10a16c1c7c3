// Answering a request: the head written as Beast would write it, sent at once
// when the socket takes it, and the ways a connection ends after an answer.
#include "platform/common/asio.h"  // before any Asio header

#include "platform/http/exchange.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

namespace platform::http {

namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Bytes read and dropped after refusing a request, so that the client sees the
// answer instead of a reset connection.
constexpr std::size_t kDrainLimit = 64 * 1024 * 1024;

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

}  // namespace

namespace detail {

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
    auto msg = beast_response(res, head, keep_alive);
    co_await bhttp::async_write(connection.socket, msg, asio::redirect_error(asio::use_awaitable, ec));
}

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

asio::awaitable<void> refuse(Connection& connection, unsigned status, const ServerOptions& options) {
    beast::error_code ec;
    std::string head;
    co_await write_response(connection, Response::empty(status), false, false, options.write_timeout, head, ec);
    if (!ec) co_await close_after_unread_request(connection, options.drain_timeout);
}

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

}  // namespace platform::http
