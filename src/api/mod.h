// The route table: the one place where endpoints are registered, each
// together with its documentation in the API document.
#pragma once

#include <vector>

#include "src/api/endpoint.h"
#include "src/app_state.h"
#include "platform/http/http.h"
#include "platform/openapi/document.h"

namespace tolvane_backend::api {

// The OpenAPI document of the whole API.
using ApiDocument = platform::openapi::OpenApi;

struct Routing {
    platform::http::Router router;  // every API route, each bound to a copy of the shared state
    ApiDocument document;           // the description of exactly those routes
};

// Every API route and the document describing them, built once at start-up.
Routing http_router(AppState state);

// The routes of the table in order, each with its documentation.
std::vector<Route> route_table(const AppState& state);

// The document before any route: its info and the four initial row components.
ApiDocument document_frame();

// Registers one route and its documentation: the handler under its path and
// method, the operation under the same path and method in the document, and
// the route's schemas into the components (a repeated name takes the later
// schema). A route without documentation is refused with std::logic_error.
void add_route(Routing& routing, Route route);

// Mounts, beside the routes, the document at "/api/openapi.json" and its
// viewer under "/api/swagger-ui"; the document is not changed afterwards.
void mount_documentation(platform::http::Router& router, ApiDocument document);

// The documentation of GET /api/v2/laps, kept with the route table.
Documentation api_get_laps_documentation();

}  // namespace tolvane_backend::api
