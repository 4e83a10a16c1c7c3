#include "src/api/mod.h"

#include <stdexcept>

#include <fmt/format.h>

#include "src/api/best/best.h"
#include "src/api/car_score/car_score.h"
#include "src/api/cars/cars.h"
#include "src/api/data_interface/post.h"
#include "src/api/driver/driver.h"
#include "src/api/events/events.h"
#include "src/api/http/http.h"
#include "src/api/http/openapi.h"
#include "src/api/laps/laps.h"
#include "src/api/openapi.h"
#include "src/api/season/season.h"
#include "src/api/tracks/tracks.h"
#include "src/api/tv/tv.h"
#include "db/src/entity/openapi.h"
#include "platform/swagger_ui/swagger_ui.h"
#include "src/shared_types/openapi.h"

// The info block's maker and licence are settings of the build.
#ifndef TOLVANE_API_CONTACT
#error "TOLVANE_API_CONTACT (the API's contact name) is set by the build"
#endif
#ifndef TOLVANE_API_LICENSE
#error "TOLVANE_API_LICENSE (the program's SPDX licence identifier) is set by the build"
#endif

namespace tolvane_backend::api {

namespace oa = platform::openapi;
namespace entity = tolvane_db::entity;

namespace {

oa::HttpMethod documented_method(platform::http::Method method) {
    switch (method) {
        case platform::http::Method::Get: return oa::HttpMethod::Get;
        case platform::http::Method::Post: return oa::HttpMethod::Post;
        case platform::http::Method::Put: return oa::HttpMethod::Put;
        case platform::http::Method::Delete: return oa::HttpMethod::Delete;
        case platform::http::Method::Patch: return oa::HttpMethod::Patch;
        case platform::http::Method::Options: return oa::HttpMethod::Options;
        case platform::http::Method::Head: return oa::HttpMethod::Head;
        case platform::http::Method::Other: break;
    }
    throw std::logic_error("a route's method has no name in the API document");
}

// A module's routes documented here rather than beside their handler.
std::vector<Route> documented_here(std::vector<Route> routes, const Documentation& doc) {
    for (auto& r : routes) {
        if (r.doc) throw std::logic_error(fmt::format("{} is documented twice", r.path));
        r.doc = doc;
    }
    return routes;
}

}  // namespace

ApiDocument document_frame() {
    ApiDocument document;
    document.info = oa::Info{"tolvane-backend", "API backend for my tolvane custom race site", TOLVANE_API_CONTACT,
                             TOLVANE_API_LICENSE, "0.18.1"};
    // The schemas are JSON Schema 2020-12 (a standings pair is "prefixItems"
    // with "items" false): OpenAPI 3.1's own dialect, which builds on 2020-12.
    // Said outright: validators that are not told read a 3.1 document's schemas
    // as draft-07, and refuse every pair. The viewer takes no other dialect
    // than this default one (any other value shows a warning box on every load).
    document.json_schema_dialect = "https://spec.openapis.org/oas/3.1/dialect/base";
    // Each row's own schema list (empty) first, then the row.
    oa::SchemaList initial;
    auto add_row = [&initial]<class Row>(std::type_identity<Row>) {
        oa::ToSchema<Row>::schemas(initial);
        initial.emplace_back(oa::name_of<Row>(), oa::compose<Row>());
    };
    add_row(std::type_identity<entity::seasons::Model>{});
    add_row(std::type_identity<entity::events::Model>{});
    add_row(std::type_identity<entity::drivers::Model>{});
    add_row(std::type_identity<entity::cars::Model>{});
    document.add_schemas(initial);
    return document;
}

void add_route(Routing& routing, Route route) {
    if (!route.doc) {
        throw std::logic_error(fmt::format("the route {} has no documentation: every route is registered with it",
                                           route.path));
    }
    oa::PathItem item;
    item.operations.emplace(documented_method(route.method), std::move(route.doc->operation));
    routing.router.add(route.method, route.path, std::move(route.handler));
    routing.document.add_path(route.path, std::move(item));
    if (route.doc->schemas) routing.document.add_schemas(*route.doc->schemas);
}

void mount_documentation(platform::http::Router& router, ApiDocument document) {
    router.merge(platform::swagger_ui::router({"/api/swagger-ui", "/api/openapi.json"},
                                              std::make_shared<const ApiDocument>(std::move(document))));
}

Documentation api_get_laps_documentation() {
    using platform::openapi::kOptional;
    using Page = http::PaginatedResult<entity::laps::Model>;
    oa::Operation op = operation("api_get_laps");
    op.describe("Returns a paginated list of all laps for a driver. Optional filters: Event ID and Driver ID");
    op.parameter(query_param("event", kOptional, "Event ID, optional", oa::ref<std::int64_t>()));
    op.parameter(query_param("driver", kOptional, "Driver ID, optional", oa::ref<std::int16_t>()));
    for (auto& p : shared_types::pagination_parameters()) op.parameter(std::move(p));
    // No 404: no match is an empty page.
    op.response("200", success(oa::ref<Page>())).response("400", plain_text("Bad input"));
    oa::SchemaList schemas;
    oa::push<entity::laps::Model>(schemas);
    oa::push<Page>(schemas);
    return Documentation{std::move(op), std::move(schemas)};
}

std::vector<Route> route_table(const AppState& state) {
    // Each module brings its own entries with their documentation; the lap
    // list's documentation is kept here.
    std::vector<Route> modules[] = {
        data_interface::routes(state),
        events::routes(state),
        tv::routes(state),
        best::routes(state),
        http::routes(state),
        tracks::routes(state),
        documented_here(laps::routes(state), api_get_laps_documentation()),
        driver::routes(state),
        season::routes(state),
        cars::routes(state),
        car_score::routes(state),
    };
    std::vector<Route> table;
    for (auto& module : modules) {
        for (auto& r : module) table.push_back(std::move(r));
    }
    return table;
}

Routing http_router(AppState state) {
    Routing routing{{}, document_frame()};
    for (auto& route : route_table(state)) add_route(routing, std::move(route));
    return routing;
}

}  // namespace tolvane_backend::api
