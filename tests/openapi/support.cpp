/*
 * Keeps the API's routes as a hand-written table of method, path and documentation, and turns it
 * into values the document tests can compare with. expected_document() takes the entries of
 * documented_table() in order and passes them to api::add_route, which builds up the document
 * inside a Routing that starts from document_frame(). state_without_database() supplies an
 * application state with a null pointer where a database would go, and component_text() reads one
 * schema out of a finished document as text.
 */
#include "tests/openapi/support.h"

#include <boost/asio/io_context.hpp>

#include "src/api/best/openapi.h"
#include "src/api/car_score/openapi.h"
#include "src/api/cars/openapi.h"
#include "src/api/data_interface/openapi.h"
#include "src/api/driver/openapi.h"
#include "src/api/events/openapi.h"
#include "src/api/http/openapi.h"
#include "src/api/season/openapi.h"
#include "src/api/tracks/openapi.h"
#include "src/api/tv/openapi.h"

namespace openapi_test {

namespace api = tolvane_backend::api;
using platform::http::Method;

std::vector<DocumentedRoute> documented_table() {
    using api::document;
    // The order of the entries is the order in which expected_document() adds the routes. The two
    // list routes for tracks and cars also name the path type of their single-item route.
    return {
        {Method::Post, "/api/v2/events", document<api::data_interface::__path_post>()},
        {Method::Get, "/api/v2/events", document<api::events::__path_get_event>()},
        {Method::Get, "/api/v3/event", document<api::events::__path_get_event_v3>()},
        {Method::Get, "/api/v4/event", document<api::events::__path_get_event_v4>()},
        {Method::Get, "/api/v3/event/{id}/standings", document<api::events::__path_get_event_standings>()},
        {Method::Get, "/api/v2/tv_data", document<api::tv::__path_tv_data>()},
        {Method::Get, "/api/v3/best", document<api::best::__path_get_best>()},
        {Method::Get, "/api/v3/bests", document<api::best::__path_get_bests>()},
        {Method::Get, "/api/v2/lap", document<api::http::__path_api_get_lap>()},
        {Method::Get, "/api/v2/track", document<api::tracks::__path_get_track>()},
        {Method::Get, "/api/v2/tracks", document<api::tracks::__path_get_tracks, api::tracks::__path_get_track>()},
        {Method::Get, "/api/v2/laps", api::api_get_laps_documentation()},
        {Method::Get, "/api/v2/drivers", document<api::driver::__path_get_all>()},
        {Method::Get, "/api/v2/driver", document<api::driver::__path_get_driver_stats>()},
        {Method::Get, "/api/v2/season", document<api::season::__path_get_season>()},
        {Method::Get, "/api/v2/season/standings", document<api::season::__path_get_standings>()},
        {Method::Get, "/api/v1/car", document<api::cars::__path_get_car>()},
        {Method::Get, "/api/v1/cars", document<api::cars::__path_get_cars, api::cars::__path_get_car>()},
        {Method::Get, "/api/v1/cars/scores", document<api::car_score::__path_get_car_scores>()},
    };
}

api::ApiDocument expected_document() {
    api::Routing routing{{}, api::document_frame()};
    for (auto& entry : documented_table()) {
        api::Route route;
        route.method = entry.method;
        route.path = entry.path;
        // The handler just fills the slot a Route needs: it answers an empty 500, and
        // expected_document() drops the routing without dispatching a request.
        route.handler = [](platform::http::Request&, const platform::http::PathParams&)
            -> boost::asio::awaitable<platform::http::Response> { co_return platform::http::Response::empty(500); };
        route.doc = std::move(entry.doc);
        api::add_route(routing, std::move(route));
    }
    // A member of a local variable is not moved on return by itself, so without std::move the
    // whole document would be copied.
    return std::move(routing.document);
}

tolvane_backend::AppState state_without_database() {
    // Static, because the channel made below keeps an executor of this context and the returned
    // state outlives the call. Nothing here runs the context.
    static boost::asio::io_context context;
    auto channel = platform::socketio::create(context.get_executor());
    tolvane_db::entity::events::Model placeholder{0, "", "", 1, std::nullopt, std::nullopt};
    return tolvane_backend::AppState(1, placeholder, tolvane_backend::shared_types::CompactEventState{0, "ended"},
                                     nullptr, tolvane_backend::socketio::SocketInterface{channel.io});
}

std::string component_text(const api::ApiDocument& document, const std::string& name) {
    auto it = document.schemas.find(name);
    return it == document.schemas.end() ? std::string() : it->second.to_json().dump();
}

}  // namespace openapi_test
