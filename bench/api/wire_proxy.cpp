// A TCP proxy between the server and PostgreSQL that writes down what the
// server sends: one JSON line per round trip (each Sync or simple Query
// message the client sends, {"k":"S"} or {"k":"Q","sql":...}) and one per
// executed statement with its bound parameters ({"k":"E","sql":...,"params":[...]}).
// Bytes pass unchanged as they come; TCP_NODELAY on both sides, so nothing
// waits on Nagle's algorithm.
//
//   api_wire_proxy LISTEN_PORT TARGET_HOST TARGET_PORT LOG_FILE
//
// Plain connections only (the cluster has no SSL): the proxy reads the
// protocol as it passes.
#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Json = nlohmann::json;

// main opens it before the context runs, and log_line is its only writer. One thread runs the
// context, so lines from several connections cannot mix and no lock is needed.
std::FILE* out = nullptr;

void log_line(const Json& line) {
    const std::string text = line.dump() + "\n";
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);  // the reader counts lines as soon as an answer is back
}

// Reads a big-endian number, the byte order of the PostgreSQL protocol: 00 03 00 00 gives 3 << 16
// = 196608. Each byte is widened before its shift, so the top byte never lands in the sign bit of
// an int.
std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}
// The same for the protocol's 16-bit counts and format codes, which are signed: 00 01 gives 1, FF
// FF gives -1.
std::int16_t be16(const unsigned char* p) { return static_cast<std::int16_t>((p[0] << 8) | p[1]); }

// The frontend messages of one connection, read from the bytes as they pass.
class Reader {
public:
    // TCP keeps no message borders: one read may end inside a message or hold several. The bytes
    // are added to what the last call left over, every whole message is taken, and the rest waits
    // in pending_.
    void feed(const unsigned char* data, std::size_t n) {
        pending_.insert(pending_.end(), data, data + n);
        std::size_t at = 0;
        for (;;) {
            // Messages before and including the startup message have only a 4-byte length; later
            // ones have a type byte in front of it.
            const std::size_t head = started_ ? 5 : 4;
            if (pending_.size() - at < head) break;
            const std::uint32_t len = be32(pending_.data() + at + head - 4);
            // The length counts itself but not the type byte. A Sync is 'S' 00 00 00 04, so whole
            // = 5 - 4 + 4 = 5 and the body is empty.
            const std::size_t whole = head - 4 + len;
            if (pending_.size() - at < whole) break;
            const unsigned char* body = pending_.data() + at + head;
            const std::size_t body_len = whole - head;
            if (!started_) {
                // SSLRequest and GSSENCRequest come before the startup message (version 3.0).
                if (len >= 8 && be32(pending_.data() + at + 4) == 196608) started_ = true;
            } else {
                // The view points into pending_ and holds only until the erase below, so message()
                // copies what it keeps.
                message(pending_[at], std::string_view(reinterpret_cast<const char*>(body), body_len));
            }
            at += whole;
        }
        // One erase after the loop moves the unread tail to the front once per call, not once per
        // message.
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    }

private:
    // A NUL-terminated text at `at`, which moves past it.
    static std::string text(std::string_view body, std::size_t& at) {
        // With no NUL left, the rest of the body is the text and `at` stops at its end.
        const auto end = body.find('\0', at);
        std::string s(body.substr(at, end - at));
        at = end == std::string_view::npos ? body.size() : end + 1;
        return s;
    }

    // Types without a case write no line. Parse and Bind only store what a later Execute logs.
    void message(char type, std::string_view body) {
        std::size_t at = 0;
        const auto* bytes = reinterpret_cast<const unsigned char*>(body.data());
        switch (type) {
            case 'P': {
                // Parse holds the statement name, then its SQL. The unnamed statement has the
                // empty name, so each new unnamed Parse replaces the one before. The parameter
                // types that follow are not read.
                const std::string name = text(body, at);
                statements_[name] = text(body, at);
                break;
            }
            // Bind holds portal, statement name, format codes, then the values, each after its
            // length. The fields must be read in this order, as only `at` tells where the next
            // begins.
            case 'B': {
                text(body, at);  // portal
                const std::string name = text(body, at);
                const int formats = be16(bytes + at);
                at += 2;
                std::vector<int> format(static_cast<std::size_t>(formats));
                for (auto& f : format) f = be16(bytes + at), at += 2;
                const int count = be16(bytes + at);
                at += 2;
                Json params = Json::array();
                for (int i = 0; i < count; ++i) {
                    const auto len = static_cast<std::int32_t>(be32(bytes + at));
                    at += 4;
                    // A length of -1 means SQL NULL and no bytes follow; length 0 is an empty
                    // value and stays an empty string.
                    if (len < 0) {
                        params.push_back(nullptr);
                        continue;
                    }
                    // No codes means that all values are text, one code holds for all of them,
                    // otherwise there is one per value. With codes {1} and three values, all three
                    // are binary.
                    const int f = formats == 0 ? 0 : format[formats == 1 ? 0 : static_cast<std::size_t>(i)];
                    const std::string value(body.substr(at, static_cast<std::size_t>(len)));
                    if (f == 0) {
                        params.push_back(value);
                    } else {
                        // Binary values are wrapped in an object, so a reader can tell them from
                        // text. The JSON library writes the bytes as a list of numbers.
                        params.push_back(Json{{"binary", Json::binary_t(std::vector<std::uint8_t>(value.begin(), value.end()))}});
                    }
                    at += static_cast<std::size_t>(len);
                }
                // The SQL is copied in here, so a later Parse under the same name does not change
                // what this Bind logs.
                bound_ = Json{{"k", "E"}, {"sql", statements_[name]}, {"params", std::move(params)}};
                break;
            }
            case 'E':
                // The latest Bind stays after it is logged, so a repeated Execute writes its line
                // again. Before the first Bind there is nothing to write.
                if (bound_) log_line(*bound_);
                break;
            case 'S':
                log_line(Json{{"k", "S"}});
                break;
            case 'Q':
                log_line(Json{{"k", "Q"}, {"sql", text(body, at)}});
                break;
            default:
                break;
        }
    }

    bool started_ = false;
    std::vector<unsigned char> pending_;
    std::map<std::string, std::string> statements_;
    std::optional<Json> bound_;
};

using Socket = std::shared_ptr<tcp::socket>;

// Carries one direction until the connection ends or fails. Only the client's direction gets a
// reader; the server's answers pass unread.
asio::awaitable<void> pump(Socket from, Socket to, std::shared_ptr<Reader> reader) {
    boost::system::error_code ec;
    auto token = asio::redirect_error(asio::use_awaitable, ec);
    std::array<unsigned char, 65536> buf;
    for (;;) {
        const std::size_t n = co_await from->async_read_some(asio::buffer(buf), token);
        if (ec) break;
        // The log is written before the bytes go on, so a statement's line is in the file before
        // the server can answer it.
        if (reader) reader->feed(buf.data(), n);
        co_await asio::async_write(*to, asio::buffer(buf.data(), n), token);
        if (ec) break;
    }
    // Passes on only the end of this direction; the other pump can still deliver answers. Both
    // pumps share the sockets, which close when the last one lets go.
    to->shutdown(tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> serve(tcp::acceptor& acceptor, std::string host, std::string port) {
    for (;;) {
        auto client = std::make_shared<tcp::socket>(co_await acceptor.async_accept(asio::use_awaitable));
        auto server = std::make_shared<tcp::socket>(acceptor.get_executor());
        tcp::resolver resolver(acceptor.get_executor());
        boost::system::error_code ec;
        auto endpoints = co_await resolver.async_resolve(host, port, asio::redirect_error(asio::use_awaitable, ec));
        if (!ec) co_await asio::async_connect(*server, endpoints, asio::redirect_error(asio::use_awaitable, ec));
        // One check covers both steps: after a failed resolve the connect is skipped and `ec`
        // still holds the reason.
        if (ec) {
            std::fprintf(stderr, "api_wire_proxy: cannot reach %s:%s: %s\n", host.c_str(), port.c_str(),
                         ec.message().c_str());
            continue;  // the client sees its connection closed
        }
        client->set_option(tcp::no_delay(true));
        server->set_option(tcp::no_delay(true));
        // Each connection gets its own Reader, because statement names and the startup state
        // belong to one connection.
        asio::co_spawn(acceptor.get_executor(), pump(client, server, std::make_shared<Reader>()), asio::detached);
        asio::co_spawn(acceptor.get_executor(), pump(server, client, nullptr), asio::detached);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: api_wire_proxy LISTEN_PORT TARGET_HOST TARGET_PORT LOG_FILE\n");
        return 2;
    }
    // Append mode keeps the lines of earlier runs.
    out = std::fopen(argv[4], "a");
    if (!out) {
        std::perror(argv[4]);
        return 1;
    }
    asio::io_context ctx(1);
    tcp::acceptor acceptor(ctx, tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                              static_cast<unsigned short>(std::stoi(argv[1]))));
    asio::co_spawn(ctx, serve(acceptor, argv[2], argv[3]), asio::detached);
    ctx.run();
    return 0;
}
