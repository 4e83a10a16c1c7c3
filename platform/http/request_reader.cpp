// Reading a request: waiting for it while idle, its head parsed straight from
// what arrived when it arrived whole, its body read up to kBodyLimit, and the
// answer to a request that cannot be read.
#include "platform/common/asio.h"  // before any Asio header

#include "platform/http/exchange.h"
#include "platform/common/text.h"

#include <limits>
#include <string_view>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>

namespace platform::http::detail {

namespace beast = boost::beast;
namespace bhttp = beast::http;

namespace {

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

// Whether the request's transfer coding is one this server reads: none, or
// "chunked" alone. Any other coding, or a list of them, cannot be read, and
// with a Content-Length beside it the two would disagree on where the body
// ends.
bool readable_transfer_coding(const BeastRequest& msg) {
    std::size_t codings = 0;
    bool chunked = false;
    auto [first, last] = msg.equal_range(bhttp::field::transfer_encoding);
    for (auto it = first; it != last; ++it) {
        std::string_view list = sv(it->value());
        std::size_t in_field = 0;
        while (!list.empty()) {
            const auto comma = list.find(',');
            const auto coding = text::trim(list.substr(0, comma));
            list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
            if (coding.empty()) continue;
            ++in_field;
            chunked = text::iequals(coding, "chunked");
        }
        if (in_field == 0) return false;  // a Transfer-Encoding without a coding
        codings += in_field;
    }
    return codings <= 1 && (codings == 0 || chunked);
}

// True when a line of chunked framing ends in a bare LF. `framing` is what
// the parser has not taken yet, which between chunks is framing only (chunk
// data is taken as it arrives); its first `checked` bytes were looked at
// before.
bool bare_line_feed(std::string_view framing, std::size_t checked) {
    for (auto i = framing.find('\n', checked); i != std::string_view::npos; i = framing.find('\n', i + 1)) {
        if (i == 0 || framing[i - 1] != '\r') return true;
    }
    return false;
}

// Reads a chunked body into `parser`. Beast waits for a CRLF to end each line
// of the framing, so a client that ends them with a bare LF would be held
// until the body deadline; the framing is looked at as it arrives instead,
// and a bare LF fails the read at once (bad_line_ending).
asio::awaitable<void> read_chunked_body(asio::ip::tcp::socket& stream, beast::flat_buffer& buffer,
                                        bhttp::request_parser<bhttp::string_body>& parser, beast::error_code& ec) {
    constexpr std::size_t kBodyRead = 64 * 1024;
    parser.eager(true);
    std::size_t checked = 0;
    for (;;) {
        if (buffer.size() != 0) {
            const auto used = parser.put(buffer.data(), ec);
            buffer.consume(used);
            if (parser.is_done() || (ec && ec != bhttp::error::need_more)) co_return;
            checked = used >= checked ? 0 : checked - used;
            const std::string_view framing(static_cast<const char*>(buffer.data().data()), buffer.size());
            if (bare_line_feed(framing, checked)) {
                ec = bhttp::error::bad_line_ending;
                co_return;
            }
            checked = framing.size();
        }
        ec = {};
        const auto n = co_await stream.async_read_some(buffer.prepare(kBodyRead),
                                                       asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            // As Beast's read reports a body cut short.
            if (ec == asio::error::eof) ec = bhttp::error::partial_message;
            co_return;
        }
        buffer.commit(n);
    }
}

}  // namespace

asio::awaitable<bool> await_request(Connection& connection, beast::flat_buffer& buffer, const ServerOptions& options) {
    // Idle until a request begins; the table may close the connection meanwhile.
    ConnectionTable::become_idle(connection);
    connection.expires_after(options.idle_timeout);
    beast::error_code ec;
    std::size_t n = co_await connection.socket.async_read_some(buffer.prepare(kFirstRead),
                                                               asio::redirect_error(asio::use_awaitable, ec));
    buffer.commit(n);
    co_return ConnectionTable::become_busy(connection) && !ec;
}

asio::awaitable<std::optional<IncomingRequest>> read_request(Connection& connection, beast::flat_buffer& buffer,
                                                              const ServerOptions& options) {
    auto& stream = connection.socket;
    beast::error_code ec;
    bhttp::request_parser<bhttp::string_body> parser;
    // No limit while the header is read (the declared length is checked below);
    // Beast 1.74 mishandles boost::none here.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    parser.header_limit(kHeaderLimit);
    connection.expires_after(options.header_timeout);
    // A head that arrived whole (the usual case) is parsed here, as Beast's
    // read would parse it; only a partial one waits for more. Beast would
    // complete a read that needed no I/O through a post: one more turn of
    // the event loop, and a system call, per request.
    const auto used = parser.put(buffer.data(), ec);
    buffer.consume(used);
    if (ec == bhttp::error::need_more) {
        ec = {};
        co_await bhttp::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec) {
        if (auto status = refusal_status(ec, parser.get(), buffer)) co_await refuse(connection, *status, options);
        co_return std::nullopt;
    }

    if (!readable_transfer_coding(parser.get())) {
        co_await refuse(connection, 400, options);
        co_return std::nullopt;
    }

    bool too_large = false;
    if (!parser.is_done()) {
        auto declared = parser.content_length();
        if (declared && *declared > kBodyLimit) {
            too_large = true;
        } else {
            if (expects_continue(parser.get())) {
                bhttp::response<bhttp::empty_body> go_on{bhttp::status::continue_, 11};
                connection.expires_after(options.write_timeout);
                co_await bhttp::async_write(stream, go_on, asio::redirect_error(asio::use_awaitable, ec));
                if (ec) co_return std::nullopt;
            }
            parser.body_limit(kBodyLimit);
            connection.expires_after(options.body_timeout);
            if (parser.chunked()) {
                co_await read_chunked_body(stream, buffer, parser, ec);
            } else {
                co_await bhttp::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
            }
            if (ec == bhttp::error::body_limit) {
                too_large = true;
            } else if (ec) {
                // A malformed body (a bad chunk size, say) is answered; a lost connection is not.
                if (auto status = refusal_status(ec, parser.get(), buffer)) {
                    co_await refuse(connection, *status, options);
                }
                co_return std::nullopt;
            }
        }
    }

    IncomingRequest incoming{parser.release(), {}, too_large};
    incoming.request = to_request(incoming.message);
    if (too_large) {
        incoming.request.body_too_large = true;
    } else {
        incoming.request.body = std::move(incoming.message.body());
    }
    co_return std::move(incoming);
}

}  // namespace platform::http::detail
