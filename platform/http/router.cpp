// Requests, responses and the router; no socket code here.
#include "platform/common/asio.h"  // before any Asio header

#include "platform/http/http.h"

#include <algorithm>
#include <stdexcept>

#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace platform::http {

// Compares names exactly, so the caller passes lower case, the form in which to_request stores
// them. Of repeated headers the first is returned, as a view into this request's own text.
std::optional<std::string_view> Request::header(std::string_view lower_name) const {
    for (const auto& h : headers) {
        if (h.name == lower_name) return std::string_view(h.value);
    }
    return std::nullopt;
}

Response Response::json(std::string body) {
    return Response{200, std::move(body), std::string("application/json"), {}};
}

Response Response::text(unsigned status, std::string body) {
    std::optional<std::string> type;
    if (!body.empty()) type = "text/plain; charset=utf-8";
    return Response{status, std::move(body), std::move(type), {}};
}

Response Response::empty(unsigned status) { return Response{status, {}, std::nullopt, {}}; }

std::optional<std::string_view> PathParams::get(std::string_view name) const {
    for (const auto& [n, v] : values) {
        if (n == name) return std::string_view(v);
    }
    return std::nullopt;
}

namespace {

// The segments are views into path, so its text must outlive them. There is at least one segment,
// an empty one for an empty path.
std::vector<std::string_view> split_path(std::string_view path) {
    // "/a/b" -> {"a", "b"}; "/a/" -> {"a", ""}; "/" -> {""}
    std::vector<std::string_view> segments;
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (true) {
        auto slash = path.find('/');
        segments.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return segments;
}

std::string_view method_name(Method m) {
    switch (m) {
        case Method::Get: return "GET";
        case Method::Head: return "HEAD";
        case Method::Post: return "POST";
        case Method::Put: return "PUT";
        case Method::Delete: return "DELETE";
        case Method::Patch: return "PATCH";
        case Method::Options: return "OPTIONS";
        case Method::Other: break;
    }
    return "";
}

// The context of a request that came without a connection (tests).
class DetachedContext final : public FallbackContext {
public:
    explicit DetachedContext(Request& request) : request_(request) {}
    Request& request() override { return request_; }
    bool is_websocket_upgrade() const override { return false; }
    asio::awaitable<Expected<std::unique_ptr<WebSocket>, std::string>> accept_websocket() override {
        co_return unexpected(std::string("no connection to take over"));
    }

private:
    Request& request_;
};

}  // namespace

// One path pattern with its handlers by method. The pattern is cut by the same split_path as a
// request path, so match can compare the two segment by segment; "/laps/{id}" becomes the literal
// "laps" and the parameter "id".
struct Router::Route {
    struct Segment {
        bool param = false;
        std::string text;  // literal text, or the parameter's name
    };
    std::string pattern;
    std::vector<Segment> segments;
    std::vector<std::pair<Method, Handler>> handlers;

    explicit Route(std::string p) : pattern(std::move(p)) {
        if (pattern.empty() || pattern.front() != '/') {
            throw std::invalid_argument(fmt::format("route path must begin with '/': {}", pattern));
        }
        for (auto seg : split_path(pattern)) {
            // The size test comes first because front() and back() need a non-empty segment, and
            // "/" or a trailing slash yields an empty one.
            if (seg.size() >= 2 && seg.front() == '{' && seg.back() == '}') {
                segments.push_back({true, std::string(seg.substr(1, seg.size() - 2))});
            } else {
                segments.push_back({false, std::string(seg)});
            }
        }
    }

    void add(Method method, Handler handler) {
        for (const auto& [m, h] : handlers) {
            if (m == method) {
                throw std::invalid_argument(
                    fmt::format("{} {} is routed twice", method_name(method), pattern));
            }
        }
        handlers.emplace_back(method, std::move(handler));
    }

    // Parameters are gathered in found and handed over once every segment has matched, so a failed
    // match leaves params as it was.
    bool match(const std::vector<std::string_view>& path, PathParams& params) const {
        if (path.size() != segments.size()) return false;
        PathParams found;
        for (std::size_t i = 0; i < path.size(); ++i) {
            if (segments[i].param) {
                // A parameter needs text: "/laps/" splits into "laps" and "", and so does not
                // match "/laps/{id}".
                if (path[i].empty()) return false;
                found.values.emplace_back(segments[i].text, std::string(path[i]));
            } else if (segments[i].text != path[i]) {
                return false;
            }
        }
        params = std::move(found);
        return true;
    }

    // A literal segment is more specific than a parameter at the first place they differ.
    bool more_specific_than(const Route& other) const {
        // Dispatch compares routes that matched the same path, so both have equally many segments.
        // "/laps/latest" beats "/laps/{id}" at the second one; two patterns of the same shape give
        // false both ways.
        for (std::size_t i = 0; i < segments.size() && i < other.segments.size(); ++i) {
            if (segments[i].param != other.segments[i].param) return !segments[i].param;
        }
        return false;
    }

    // Looks for the exact method first, so a handler registered for HEAD takes precedence over the
    // GET one. The pointer refers into handlers and is valid until that vector changes.
    const Handler* handler_for(Method method) const {
        for (const auto& [m, h] : handlers) {
            if (m == method) return &h;
        }
        // HEAD is served by the GET handler; the server leaves the body out.
        if (method == Method::Head) return handler_for(Method::Get);
        return nullptr;
    }

    // Lists methods in registration order for the allow header: GET then POST gives
    // "GET,HEAD,POST".
    std::string allowed() const {
        std::string out;
        for (const auto& [m, h] : handlers) {
            if (!out.empty()) out += ",";
            out += method_name(m);
            if (m == Method::Get) out += ",HEAD";
        }
        return out;
    }
};

// Patterns are compared as text, so "/laps/{id}" and "/laps/{lap}" become separate routes even
// though they match the same paths.
void Router::add(Method method, std::string path_pattern, Handler handler) {
    for (auto& route : routes_) {
        if (route->pattern == path_pattern) {
            route->add(method, std::move(handler));
            return;
        }
    }
    auto route = std::make_shared<Route>(std::move(path_pattern));
    route->add(method, std::move(handler));
    routes_.push_back(std::move(route));
}

void Router::add_fallback(Fallback fallback) { fallbacks_.push_back(std::move(fallback)); }

void Router::merge(Router other) {
    for (auto& route : other.routes_) {
        // Going through add joins the handlers of equal patterns and throws when both routers
        // route the same method.
        for (auto& [method, handler] : route->handlers) add(method, route->pattern, std::move(handler));
    }
    for (auto& fallback : other.fallbacks_) fallbacks_.push_back(std::move(fallback));
}

// The path decides before the method: once a route matches, a method it lacks ends in 405, without
// trying a less specific route or a fallback. When no route matches, fallbacks run in the order
// they were added until one answers or takes the connection; otherwise the answer is 404.
asio::awaitable<Response> Router::dispatch(Request& request, FallbackContext* context) const {
    auto path = split_path(request.path);
    const Route* best = nullptr;
    PathParams params;
    for (const auto& route : routes_) {
        PathParams candidate;
        // A route must be strictly more specific to replace the best so far, so between equals the
        // first registered wins.
        if (route->match(path, candidate) && (!best || route->more_specific_than(*best))) {
            best = route.get();
            params = std::move(candidate);
        }
    }
    if (best) {
        if (const Handler* handler = best->handler_for(request.method)) {
            co_return co_await (*handler)(request, params);
        }
        Response refused = Response::empty(405);
        refused.headers.push_back({"allow", best->allowed()});
        co_return refused;
    }

    DetachedContext detached(request);
    FallbackContext& ctx = context ? *context : detached;
    for (const auto& fallback : fallbacks_) {
        auto answer = co_await fallback(ctx);
        if (answer) co_return std::move(*answer);
        // Without an answer the connection may still have been taken over; stopping here keeps the
        // next fallback from running on it.
        if (ctx.connection_taken()) co_return Response::empty(101);
    }
    co_return Response::empty(404);
}

}  // namespace platform::http
