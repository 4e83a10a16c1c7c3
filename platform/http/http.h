// HTTP/1.1 server layer: requests, responses, router with fallback chain,
// and the WebSocket hand-over used by the live channel.
//
// Boost.Beast stays inside this folder's .cpp files; users see only these types.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/expected.h"

namespace platform::http {

namespace asio = boost::asio;

enum class Method { Get, Head, Post, Put, Delete, Patch, Options, Other };

// Largest request body buffered; a longer body is not read (the request is
// marked and the connection closes after the answer).
inline constexpr std::size_t kBodyLimit = 2 * 1024 * 1024;

struct Header {
    std::string name;  // lower case
    std::string value;
};

struct Request {
    Method method = Method::Get;
    std::string target;  // as sent: path and query
    std::string path;    // before '?', not decoded
    std::string query;   // after '?', raw; empty when none
    std::vector<Header> headers;
    std::string body;
    bool body_too_large = false;  // body exceeded kBodyLimit and was not read
    bool keep_alive = true;

    // Looks a header up by lower-case name.
    std::optional<std::string_view> header(std::string_view lower_name) const;
};

struct Response {
    unsigned status = 200;
    std::string body;
    std::optional<std::string> content_type;  // no Content-Type header when absent
    std::vector<Header> headers;              // extra headers

    static Response json(std::string body);                          // 200, application/json
    // Every answer in plain text is made here: "text/plain; charset=utf-8",
    // or no Content-Type when the body is empty.
    static Response text(unsigned status, std::string body);
    static Response empty(unsigned status);
};

// Path parameters of a matched route, by name ("id" for "/a/{id}/b"), raw segment text.
struct PathParams {
    std::vector<std::pair<std::string, std::string>> values;
    std::optional<std::string_view> get(std::string_view name) const;
};

using Handler = std::function<asio::awaitable<Response>(Request&, const PathParams&)>;

// A WebSocket connection taken over from the HTTP layer.
// One read and one write may be outstanding at the same time.
class WebSocket {
public:
    // One whole message as it arrived.
    struct Message {
        std::string data;
        bool binary = false;  // sent as a binary message, not as text
    };

    // How long close() gives the closing handshake by default.
    static constexpr std::chrono::milliseconds kCloseTimeout{5000};

    virtual ~WebSocket() = default;
    // Next whole message (text or binary); an error when the connection is closed.
    virtual asio::awaitable<Expected<std::string, std::string>> read() = 0;
    // Like read(), and tells binary messages from text ones. (By default every
    // message counts as text.)
    virtual asio::awaitable<Expected<Message, std::string>> read_message();
    // Sends one text message; writes are not concurrent with each other.
    // `text` must stay valid until the returned task completes.
    virtual asio::awaitable<Expected<Unit, std::string>> write(std::string_view text) = 0;
    // Closes the connection; pending reads and writes complete with errors.
    // The closing handshake gets the close timeout; a peer that has not
    // finished it by then (one that stopped reading never does) has its
    // connection shut down.
    virtual void close() = 0;
    // (By default ignored: for connections whose close() needs no handshake.)
    virtual void set_close_timeout(std::chrono::milliseconds /*timeout*/) {}
    virtual void set_read_limit(std::size_t bytes) = 0;
    virtual asio::any_io_executor get_executor() = 0;
};

// What a fallback sees: the request, and a way to take the connection over.
class FallbackContext {
public:
    virtual ~FallbackContext() = default;
    virtual Request& request() = 0;
    virtual bool is_websocket_upgrade() const = 0;
    // Completes the WebSocket handshake and hands the connection over. After
    // this, the HTTP layer no longer uses the connection (whatever the
    // fallback returns). A handshake without one valid Sec-WebSocket-Key is
    // answered 400 here and the connection closed; the result is an error.
    virtual asio::awaitable<Expected<std::unique_ptr<WebSocket>, std::string>> accept_websocket() = 0;
    // True once accept_websocket was called: the chain stops there.
    virtual bool connection_taken() const { return false; }
};

// Returns an answer, or nothing to pass the request on down the chain.
using Fallback = std::function<asio::awaitable<std::optional<Response>>(FallbackContext&)>;

class Router {
public:
    // Exact path match; "{name}" stands for one whole, non-empty path segment,
    // and a literal segment wins over it. A path routed twice with different
    // methods serves both; the same method twice, or a path not beginning
    // with '/', throws std::invalid_argument. HEAD is served by GET.
    // 405 answers carry an Allow header.
    void add(Method method, std::string path_pattern, Handler handler);
    // Fallbacks are tried in order for requests no route claims; the chain
    // ends in 404 with an empty body. A known path with another method is 405.
    void add_fallback(Fallback fallback);
    // Merges another router's routes and fallbacks after this one's.
    void merge(Router other);

    // Dispatches one request (used by the server, and by tests without a socket).
    asio::awaitable<Response> dispatch(Request& request, FallbackContext* context) const;

private:
    struct Route;
    std::vector<std::shared_ptr<Route>> routes_;
    std::vector<Fallback> fallbacks_;
};

// Deadlines and the connection cap of the server. The defaults suit a small
// machine serving a club's site.
struct ServerOptions {
    // From a request's first byte until its header is complete. One deadline
    // for the whole header: a client trickling bytes does not extend it.
    std::chrono::milliseconds header_timeout{std::chrono::seconds(10)};
    // Reading a request body once its header is in (2 MiB over a slow uplink fits).
    std::chrono::milliseconds body_timeout{std::chrono::seconds(30)};
    // Writing one answer: a client that stops reading is cut here. The
    // largest answers (the documentation viewer's script, over 1 MB) still
    // reach a slow mobile link.
    std::chrono::milliseconds write_timeout{std::chrono::seconds(60)};
    // Waiting for the first byte of a request, on a new connection and
    // between the requests of a kept-alive one.
    std::chrono::milliseconds idle_timeout{std::chrono::seconds(15)};
    // After a refused request (413, 431, 414, 400), reading and dropping what
    // the client still sends before closing, so that a reset does not destroy
    // the answer; also bounded to 64 MiB.
    std::chrono::milliseconds drain_timeout{std::chrono::seconds(5)};
    // Open HTTP connections (a connection handed over as a WebSocket leaves
    // the count). At the cap, the connection idle for longest is closed to
    // make room; when none is idle, a new connection is closed at once.
    // serve() holds it to three quarters of the soft open-file limit, so that
    // the database pool, the WebSockets and files keep descriptors.
    std::size_t max_connections = 2000;
};

// What raise_open_file_limit did: the soft limit before and after.
struct OpenFileLimit {
    std::uint64_t before = 0;
    std::uint64_t after = 0;
};

// Raises the process's soft limit on open files to its hard limit: each
// connection holds a descriptor, and the usual soft default (1,024) is far
// below what the system allows. Call it once at start-up, before serve().
Expected<OpenFileLimit, std::string> raise_open_file_limit();

class Server {
public:
    // Binds the listener; [::] also takes IPv4 clients.
    static Expected<std::unique_ptr<Server>, std::string> bind(asio::any_io_executor ex, std::string_view address,
                                                               std::uint16_t port, ServerOptions options = {});
    ~Server();
    // The bound port (useful after binding port 0).
    std::uint16_t port() const;
    // Gives the executor a new connection will live on.
    using ExecutorSource = std::function<asio::any_io_executor()>;

    // Accepts connections forever; one coroutine per connection, on a strand
    // of its own over the listener's executor. Keep the Server alive while
    // this runs.
    asio::awaitable<void> serve(std::shared_ptr<const Router> router);
    // The same, with each connection placed on the executor `next` gives
    // (Runtime::next_executor: one event loop per thread, spread in turn). The
    // connection, and the WebSocket it may become, stays there until it
    // closes; that executor must run one handler at a time.
    asio::awaitable<void> serve(std::shared_ptr<const Router> router, ExecutorSource next);

    struct Impl;

private:
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::http
