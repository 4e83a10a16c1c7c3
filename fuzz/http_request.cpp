// The HTTP request path: a request made from the input goes through the real
// route table in process, with a database that cannot be reached, so that
// every handler meets its database-failure path. No network, no waiting.
//
// Input: a request line "METHOD TARGET", header lines "name: value", an
// empty line, the body (the server's own reading of a request in plain
// text; line ends are '\n').
//
// Checks: the router always answers, with no exception escaping it or a
// handler; the status is one the API gives; a JSON answer is JSON and a text
// answer is UTF-8; a 405 names the allowed methods, a 303 its location; every
// diagnostic line is one the server writes; a read answered 200 while the
// database is down wrote a warning, so that the failure does not vanish.
#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <unistd.h>

#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "src/api/data_interface/post.h"
#include "src/api/mod.h"
#include "src/app_state.h"
#include "fuzz/check.h"
#include "platform/http/http.h"
#include "platform/pg/pg.h"
#include "platform/socketio/socketio.h"

namespace {

namespace asio = boost::asio;
namespace http = platform::http;
using local = asio::local::stream_protocol;
using fuzz::check;

// ---- a database that goes away ----

// Lets one client in (no authentication, ready for queries) and keeps its
// connection in `kept`.
asio::awaitable<void> welcome_one_client(local::acceptor& acceptor, local::socket& kept) {
    kept = co_await acceptor.async_accept(asio::use_awaitable);
    std::array<unsigned char, 4> length{};
    co_await asio::async_read(kept, asio::buffer(length), asio::use_awaitable);
    const std::size_t size = (std::size_t{length[0]} << 24) | (length[1] << 16) | (length[2] << 8) | length[3];
    std::vector<char> startup(size > 4 ? size - 4 : 0);
    co_await asio::async_read(kept, asio::buffer(startup), asio::use_awaitable);
    // AuthenticationOk, then ReadyForQuery (idle).
    static constexpr unsigned char kWelcome[] = {'R', 0, 0, 0, 8, 0, 0, 0, 0, 'Z', 0, 0, 0, 5, 'I'};
    co_await asio::async_write(kept, asio::buffer(kWelcome), asio::use_awaitable);
}

// A pool whose first connection is already dead and whose server is gone:
// the pool opens against a server that closes right after the handshake and
// removes its socket, so every later connection attempt fails at once.
platform::pg::PoolHandle unreachable_pool(asio::io_context& ctx) {
    char dir_template[] = "/tmp/tolvane-fuzz-XXXXXX";
    const char* dir = ::mkdtemp(dir_template);
    check(dir != nullptr, "a temporary directory for the database socket");
    const std::string socket_path = std::string(dir) + "/.s.PGSQL.5432";

    local::acceptor acceptor(ctx, local::endpoint(socket_path));
    local::socket kept(ctx);
    asio::co_spawn(ctx, welcome_one_client(acceptor, kept), asio::detached);
    platform::pg::PoolHandle pool;
    std::string failure = "the pool did not open";
    const std::string uri = std::string("postgresql:///fuzz?user=fuzz&host=") + dir;
    asio::co_spawn(ctx, platform::pg::Pool::open(ctx.get_executor(), uri),
                   [&](std::exception_ptr e, platform::pg::Result<platform::pg::PoolHandle> opened) {
                       if (e) return;
                       if (opened) pool = std::move(*opened);
                       else failure = opened.error().message;
                   });
    ctx.run();
    ctx.restart();
    check(pool != nullptr, "the pool opens on the stand-in server", failure);

    kept.close();
    acceptor.close();
    ::unlink(socket_path.c_str());
    ::rmdir(dir);
    return pool;
}

// ---- the server side, built once ----

struct Server {
    asio::io_context ctx;
    std::optional<tolvane_backend::AppState> state;
    std::optional<http::Router> router;

    Server() {
        auto pool = unreachable_pool(ctx);
        auto channel = platform::socketio::create(ctx.get_executor());
        state.emplace(std::int16_t{1}, placeholder_event(), placeholder_state(), std::move(pool),
                      tolvane_backend::socketio::SocketInterface{channel.io});
        // The event loop runs until it is out of work for each input. The
        // stand-in database never comes back: a race message it could not
        // take is dropped with its line instead of held and tried again, and
        // the request is answered at once instead of after its deadline's timer.
        state->intake = tolvane_backend::api::data_interface::make_intake(
            *state, tolvane_backend::api::data_interface::QueueLimits{.answer_within = std::chrono::milliseconds(0),
                                                                       .hold = false});
        // As the server mounts it: the routes, then the API document and its viewer.
        auto routing = tolvane_backend::api::http_router(*state);
        router.emplace(std::move(routing.router));
        tolvane_backend::api::mount_documentation(*router, std::move(routing.document));
    }

    static tolvane_db::entity::events::Model placeholder_event() { return {0, "", "", 1, std::nullopt, std::nullopt}; }
    static tolvane_backend::shared_types::CompactEventState placeholder_state() { return {0, "ended"}; }

    // Each input starts from the same state: the intake may have changed it.
    void reset() {
        state->current_track->store(1);
        {
            std::unique_lock lock(state->current_event->mutex);
            state->current_event->value = placeholder_event();
        }
        std::lock_guard lock(state->event_state->mutex);
        state->event_state->value = placeholder_state();
    }
};

Server& server() {
    static Server instance;
    return instance;
}

// ---- the request ----

http::Method method_of(std::string_view name) {
    if (name == "GET") return http::Method::Get;
    if (name == "HEAD") return http::Method::Head;
    if (name == "POST") return http::Method::Post;
    if (name == "PUT") return http::Method::Put;
    if (name == "DELETE") return http::Method::Delete;
    if (name == "PATCH") return http::Method::Patch;
    if (name == "OPTIONS") return http::Method::Options;
    return http::Method::Other;
}

std::string_view next_line(std::string_view& text) {
    const auto end = text.find('\n');
    const auto line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    return line;
}

// As the server fills a request in: target split at the first '?', header names in lower case.
http::Request request_of(std::string_view input) {
    http::Request request;
    const auto request_line = next_line(input);
    const auto space = request_line.find(' ');
    request.method = method_of(request_line.substr(0, space));
    request.target = space == std::string_view::npos ? std::string() : std::string(request_line.substr(space + 1));
    const auto q = request.target.find('?');
    request.path = request.target.substr(0, q);
    if (q != std::string::npos) request.query = request.target.substr(q + 1);
    while (!input.empty()) {
        const auto line = next_line(input);
        if (line.empty()) break;
        const auto colon = line.find(':');
        std::string name(line.substr(0, colon));
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto value = colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        request.headers.push_back({std::move(name), std::string(value)});
    }
    request.body = std::string(input);
    return request;
}

// ---- the answer ----

struct Outcome {
    std::optional<http::Response> response;
    std::string exception;
    std::string diagnostics;  // what the server wrote to standard error
};

// The server's diagnostic lines go to the C stream `stderr`; during one
// request it points into memory. libFuzzer and the sanitizers write to file
// descriptor 2 directly, so their reports are not caught.
Outcome dispatch(Server& s, http::Request& request) {
    Outcome out;
    char* captured = nullptr;
    std::size_t captured_size = 0;
    FILE* capture = ::open_memstream(&captured, &captured_size);
    check(capture != nullptr, "a memory stream for standard error");
    FILE* const real_stderr = stderr;
    stderr = capture;

    asio::co_spawn(s.ctx, s.router->dispatch(request, nullptr), [&](std::exception_ptr e, http::Response response) {
        if (!e) {
            out.response = std::move(response);
            return;
        }
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            out.exception = ex.what();
        } catch (...) {
            out.exception = "an exception of unknown type";
        }
    });
    s.ctx.run();
    s.ctx.restart();

    stderr = real_stderr;
    std::fclose(capture);
    out.diagnostics.assign(captured, captured_size);
    std::free(captured);
    return out;
}

bool is_read_route(std::string_view path) {
    static constexpr std::string_view kReads[] = {
        "/api/v2/events", "/api/v3/event",  "/api/v4/event",  "/api/v2/tv_data", "/api/v3/best",
        "/api/v3/bests",  "/api/v2/lap",    "/api/v2/track",  "/api/v2/tracks",  "/api/v2/laps",
        "/api/v2/drivers", "/api/v2/driver", "/api/v2/season", "/api/v2/season/standings", "/api/v1/car",
        "/api/v1/cars",   "/api/v1/cars/scores",
    };
    for (auto read : kReads) {
        if (path == read) return true;
    }
    // /api/v3/event/{id}/standings
    return path.starts_with("/api/v3/event/") && path.ends_with("/standings");
}

// The beginnings of the server's diagnostic lines: the two prefixes, the
// intake's few texts without one and its source-located debug lines, and the
// continuation lines of a database error's multi-line form. Text from a
// request never starts a line of its own.
bool is_diagnostic_line(std::string_view line) {
    static constexpr std::string_view kBeginnings[] = {
        "[WARNING] ", "[ERROR] ", "[src/", "Error during car processing: ", "Error during driver processing: ",
        "Error finding track entity with id ", "Failed to insert new lap: ", "    ",
    };
    for (auto beginning : kBeginnings) {
        if (line.starts_with(beginning)) return true;
    }
    return line == "}";
}

void check_outcome(const http::Request& request, const Outcome& out, std::string_view input) {
    check(out.exception.empty(), "no exception escapes the router", out.exception);
    check(out.response.has_value(), "the router answers", input);
    const auto& response = *out.response;

    bool warned = false;
    std::string_view lines = out.diagnostics;
    while (!lines.empty()) {
        const auto line = next_line(lines);
        check(is_diagnostic_line(line), "a diagnostic line is one the server writes", line);
        check(!line.starts_with("[ERROR] Unhandled failure"), "no exception escapes a handler", line);
        warned = warned || line.starts_with("[WARNING] ");
    }

    // 303 and 304: the documentation viewer's redirect to its page and its answer to a matching ETag.
    static constexpr unsigned kStatuses[] = {200, 303, 304, 400, 403, 404, 405, 413, 415, 422, 500};
    bool known = false;
    for (auto status : kStatuses) known = known || response.status == status;
    check(known, "the status is one the API gives", std::to_string(response.status) + " for " + std::string(input));

    auto has_header = [&](std::string_view name) {
        for (const auto& h : response.headers) {
            if (h.name == name && !h.value.empty()) return true;
        }
        return false;
    };
    if (response.status == 405) check(has_header("allow"), "a 405 names the allowed methods", input);
    if (response.status == 303) check(has_header("location"), "a 303 names where to look", input);
    if (response.status == 304) check(response.body.empty(), "a 304 has no body", input);

    // The viewer's images are the one binary answer.
    const std::string_view type = response.content_type ? std::string_view(*response.content_type) : "";
    if (type == "application/json") {
        check(fuzz::is_json(response.body), "a JSON answer is JSON", response.body);
    } else if (type.empty() || type.starts_with("text/") || type.find("javascript") != std::string_view::npos) {
        check(fuzz::is_utf8(response.body), "a text answer is UTF-8", response.body);
    }

    const bool read = request.method == http::Method::Get || request.method == http::Method::Head;
    if (read && response.status == 200 && is_read_route(request.path)) {
        check(warned, "a read answered while the database is down writes a warning", input);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& s = server();
    s.reset();
    const auto input = fuzz::as_text(data, size);
    auto request = request_of(input);
    const auto out = dispatch(s, request);
    check_outcome(request, out, input);
    return 0;
}
