// The one way a read endpoint is written. A handler is a plain coroutine of
// its module:
//
//   awaitable<T>         handler(const AppState&)                    no input
//   awaitable<Answer<T>> handler(const AppState&, const SomeQuery&)  with an input
//
// and `api::get` (or `api::post`) turns it into a route entry: the adapter reads the input
// (a query record through the plain or the form reader, or a typed path
// parameter), refuses what does not fit with the reader's 400, calls the
// handler, and writes its answer: T as the JSON body with 200 (an empty
// optional as null), a TextAnswer as its status with the text as a
// "text/plain; charset=utf-8" body (a handler may also answer a ready
// http::Response). An exception that escapes the handler becomes a 500 and one
// "[ERROR] " line on standard error, never a dropped connection.
//
//   Route get_event_v3_route(const AppState& state) {
//       return api::get("/api/v3/event", state, Query<SingleEventQuery>{}, &get_event_v3);
//   }
//
// A query record declares its keys once, as `static const
// platform::http::QueryFields<Self>& fields();`.
//
// Every route carries its documentation for the API document, given as the
// last argument; the route table refuses a route without it:
//
//   api::get("/api/v3/event", state, Query<SingleEventQuery>{}, &get_event_v3, document<__path_get_event_v3>())
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "src/app_state.h"
#include "src/diagnostics.h"
#include "platform/common/expected.h"
#include "platform/http/extract.h"
#include "platform/http/http.h"
#include "platform/http/query.h"
#include "platform/json/writer.h"
#include "platform/openapi/document.h"

namespace tolvane_backend::api {

namespace asio = boost::asio;
using Json = nlohmann::ordered_json;

// A handler's own refusal: the status, and the text as the plain-text body.
struct TextAnswer {
    unsigned status = 500;
    std::string text;

    bool operator==(const TextAnswer&) const = default;
};

// The answer of a handler that can refuse: its value (200, JSON) or a TextAnswer.
template <class T>
using Answer = platform::Expected<T, TextAnswer>;

inline platform::Unexpected<TextAnswer> refuse(unsigned status, std::string text) {
    return platform::unexpected(TextAnswer{status, std::move(text)});
}

// A route's part of the API document: its operation, and the named schemas
// it brings into the components (none for a route that brings none).
struct Documentation {
    platform::openapi::Operation operation;
    std::optional<platform::openapi::SchemaList> schemas;
};

// The documentation of a route from its documentation type (`__path_<handler>`,
// with static `operation()` and, where the route brings schemas,
// `schemas(SchemaList&)`). `SchemasOf` names another documentation type whose
// schema list the route shares.
template <class DocType, class SchemasOf = DocType>
Documentation document() {
    Documentation doc{DocType::operation(), std::nullopt};
    if constexpr (requires(platform::openapi::SchemaList& list) { SchemasOf::schemas(list); }) {
        doc.schemas.emplace();
        SchemasOf::schemas(*doc.schemas);
    }
    return doc;
}

// One entry of the route table.
struct Route {
    platform::http::Method method = platform::http::Method::Get;
    std::string path;
    platform::http::Handler handler;
    std::optional<Documentation> doc;  // required by the route table
};

// ---- inputs ----

// No input besides the shared state; the query string is ignored.
struct NoInput {};

// A query record read by the plain reader (a repeated key is refused).
template <class Q>
struct Query {
    platform::Expected<Q, platform::http::Response> read(const platform::http::Request& request,
                                                         const platform::http::PathParams&) const {
        return platform::http::read_query(request.query, Q::fields());
    }
};

// A query record read by the form reader (repeated keys fill list fields).
template <class Q>
struct FormQuery {
    platform::Expected<Q, platform::http::Response> read(const platform::http::Request& request,
                                                         const platform::http::PathParams&) const {
        return platform::http::read_form_query(request.query, Q::fields());
    }
};

// The integer path parameter written "{name}" in the route's path.
template <class T>
struct PathParam {
    std::string_view name;
    platform::Expected<T, platform::http::Response> read(const platform::http::Request&,
                                                         const platform::http::PathParams& params) const {
        return platform::http::path_integer<T>(params, name);
    }
};

// A JSON body read by `reader` (body text -> Expected<T, JsonError>), after
// the content-type and size checks of the HTTP layer.
template <auto reader>
struct JsonBody {
    auto read(const platform::http::Request& request, const platform::http::PathParams&) const {
        return platform::http::json_body(request, reader);
    }
};

// ---- writing answers ----

namespace detail {

template <class T>
struct IsAnswer : std::false_type {};
template <class T>
struct IsAnswer<platform::Expected<T, TextAnswer>> : std::true_type {};

// Compact JSON; text that is not UTF-8 (never expected from the database)
// is written with replacement characters rather than failing the answer.
inline std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Written straight as text (platform/json/writer.h): no tree is built for
// the answer's records.
template <class T>
std::string json_text(const T& value) {
    if constexpr (std::is_same_v<T, Json>) {
        return dump(value);
    } else {
        return platform::json::text(value);
    }
}

template <class T>
platform::http::Response respond(T& value) {
    if constexpr (std::is_same_v<T, platform::http::Response>) {
        return std::move(value);
    } else if constexpr (IsAnswer<T>::value) {
        if (!value) return platform::http::Response::text(value.error().status, value.error().text);
        return platform::http::Response::json(json_text(*value));
    } else {
        return platform::http::Response::json(json_text(value));
    }
}

inline platform::http::Response escaped_failure(const platform::http::Request& request, std::string_view what) {
    diagnostics::error(fmt::format("Unhandled failure answering {}: {}", request.path, what));
    return platform::http::Response::text(500, "Internal Server Error");
}

template <class Input, class Handler>
asio::awaitable<platform::http::Response> serve(const AppState& state, const Input& input, const Handler& handler,
                                                platform::http::Request& request,
                                                const platform::http::PathParams& params) {
    std::string failure;
    try {
        if constexpr (std::is_same_v<Input, NoInput>) {
            auto value = co_await handler(state);
            co_return respond(value);
        } else {
            auto read = input.read(request, params);
            if (!read) co_return std::move(read).error();
            auto value = co_await handler(state, std::move(*read));
            co_return respond(value);
        }
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown exception";
    }
    co_return escaped_failure(request, failure);
}

}  // namespace detail

// A route: `handler` with the shared state and the decoded `input`.
template <class Input, class Handler>
Route route(platform::http::Method method, std::string path, const AppState& state, Input input, Handler handler) {
    Route route;
    route.method = method;
    route.path = std::move(path);
    route.handler = [state, input, handler](platform::http::Request& request,
                                            const platform::http::PathParams& params) {
        return detail::serve(state, input, handler, request, params);
    };
    return route;
}

template <class Input, class Handler>
Route get(std::string path, const AppState& state, Input input, Handler handler) {
    return route(platform::http::Method::Get, std::move(path), state, std::move(input), std::move(handler));
}

template <class Input, class Handler>
Route post(std::string path, const AppState& state, Input input, Handler handler) {
    return route(platform::http::Method::Post, std::move(path), state, std::move(input), std::move(handler));
}

// The same, with the route's documentation.
template <class Input, class Handler>
Route get(std::string path, const AppState& state, Input input, Handler handler, Documentation doc) {
    Route r = get(std::move(path), state, std::move(input), std::move(handler));
    r.doc = std::move(doc);
    return r;
}

template <class Input, class Handler>
Route post(std::string path, const AppState& state, Input input, Handler handler, Documentation doc) {
    Route r = post(std::move(path), state, std::move(input), std::move(handler));
    r.doc = std::move(doc);
    return r;
}

// Adds routes to a router, in order.
inline void add_routes(platform::http::Router& router, std::vector<Route> routes) {
    for (auto& r : routes) router.add(r.method, std::move(r.path), std::move(r.handler));
}

}  // namespace tolvane_backend::api
