// The route table's assembly: the document frame, the schema list each route
// brings, the registration of routes with their documentation, and the
// document the route table gives.
#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/api/openapi.h"
#include "tests/openapi/support.h"

namespace {

namespace api = tolvane_backend::api;
using Json = nlohmann::ordered_json;
using platform::http::Method;

// Keeps the order and the repeats of the list and leaves the schemas out, so that a test can
// compare exactly which pairs a route brings and how often.
std::vector<std::string> names(const platform::openapi::SchemaList& list) {
    std::vector<std::string> out;
    for (const auto& [name, schema] : list) out.push_back(name);
    return out;
}

// Puts copies of the part one after another, so the order within each copy is kept; a count of
// zero gives an empty list.
std::vector<std::string> repeat(std::vector<std::string> part, int times) {
    std::vector<std::string> out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Runs the parts together in the order given, without dropping repeats, so that an expected list
// can be written as a component's fields followed by the lists those fields bring.
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(Document, FrameHoldsTheInfoAndTheFourInitialRows) {
    // Parsed into ordered_json, which keeps the keys as the text has them; the plain json type
    // would sort them and the check of the key order below would mean nothing.
    const auto frame = Json::parse(api::document_frame().to_string());
    std::vector<std::string> keys;
    for (const auto& [key, value] : frame.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"openapi", "info", "jsonSchemaDialect", "paths", "components"}));
    EXPECT_EQ(frame.at("openapi"), "3.1.0");
    // Told, so that no validator reads the schemas as draft-07; the default
    // dialect of OpenAPI 3.1, the only one the viewer takes without a warning.
    EXPECT_EQ(frame.at("jsonSchemaDialect"), "https://spec.openapis.org/oas/3.1/dialect/base");
    // The key is there as an empty object before any route is registered, not missing or null.
    EXPECT_EQ(frame.at("paths"), Json::object());

    // The contact name and the licence are settings of the build.
    const auto& info = frame.at("info");
    const std::string contact = info.at("contact").at("name");
    const std::string licence = info.at("license").at("identifier");
    EXPECT_FALSE(contact.empty());
    EXPECT_FALSE(licence.empty());
    // The two build settings are read from the frame itself and put back in here, so the test
    // holds for any non-empty values but still requires the licence's name and identifier to be
    // the same string. The doubled braces matter: {{"name", contact}} is an object with one key,
    // while {"name", contact} would become an array of two strings.
    const Json expected_info = {{"title", "tolvane-backend"},
                                {"description", "API backend for my tolvane custom race site"},
                                {"contact", {{"name", contact}}},
                                {"license", {{"name", licence}, {"identifier", licence}}},
                                {"version", "0.18.1"}};
    // Compared as text, so a further field or another order of the fields fails as well as a wrong
    // value.
    EXPECT_EQ(info.dump(), expected_info.dump());

    std::vector<std::string> components;
    for (const auto& [name, schema] : frame.at("components").at("schemas").items()) components.push_back(name);
    EXPECT_EQ(components,
              (std::vector<std::string>{"Model", "entity.drivers.Driver", "entity.events.Event", "entity.seasons.Season"}));
}

// The (name, schema) pairs each route brings, in order and with repeats: one
// pair per field that refers to a component, then those components' own lists.
TEST(Document, SchemaListsOfEveryRoute) {
    const std::vector<std::string> best_data = {"i16", "i16", "i64", "SpeedCategory", "i16", "i16", "i32",
                                                "i16", "RecordType"};
    // BestData's own list (after the pair of BestData itself).
    const std::vector<std::string> best_data_list(best_data.begin() + 1, best_data.end());
    const std::vector<std::string> driver_information = {"entity.drivers.Driver", "i16", "SpeedCategory", "i16"};
    const std::vector<std::string> track_info = {"i16", "String", "String", "String"};
    const std::vector<std::string> lap_count_type = {"LapCount", "i16", "LapCount", "i16", "SpeedCategory",
                                                     "LapCount", "SpeedCategory", "LapCount", "i16", "LapCount"};
    // Seven names and then twelve times i32, nineteen in all.
    const std::vector<std::string> average_type =
        join({{"AverageData", "SpeedCategory", "AverageData", "i64", "AverageData", "i16", "AverageData"},
              repeat({"i32"}, 12)});
    // Belongs to one CarScoreSet; the scores route has three of these, so its list holds this pair
    // of names three times, once after each level.
    const std::vector<std::string> score_set = {"u16", "u16"};

    // Keyed by method and path, since /api/v2/events has both a post and a get. As an example of
    // the order, "get /api/v3/best" gives its three direct names first and then the eight of
    // best_data_list, eleven in all; the driver entity adds none of its own.
    const std::map<std::string, std::vector<std::string>> expected = {
        {"post /api/v2/events",
         join({{"Interface.Wrapper", "i64", "Interface.Event.Type", "Interface.LapUpdate", "Interface.Event.Info",
                "Interface.RaceResult", "Interface.Track.Info", "Interface.StatusChange"},
               // the lap update's list: the figures, the driver and the car, then theirs
               {"Interface.LapData", "Interface.Driver.Info", "Interface.Car.Info", "i16", "i32", "i32", "i32", "i32",
                "i16", "String", "String", "i16", "String", "String", "String", "TextStyle", "i16", "String",
                "Car.Scale", "i16", "i16", "i16"},
               {"Event.Type", "i16", "Interface.Track.Info", "i64"},
               track_info,
               track_info,
               {"Event.Status", "Event.Status", "i64"}})},
        {"get /api/v2/events",
         {"entity.events.Event", "PaginatedResult_Vec_entity.events.Event", "Pagination", "u64"}},
        {"get /api/v3/event", {"EventExtended", "entity.events.Event"}},
        {"get /api/v4/event",
         join({{"Event", "i64", "Event.Type", "entity.tracks.Track", "DriverInformation", "i16", "entity.laps.Lap",
                "BestContainer"},
               driver_information,
               {"BestData", "BestData", "BestData"},
               repeat(best_data_list, 3)})},
        {"get /api/v2/tv_data",
         join({{"TvData", "entity.tracks.Track", "DriverInformation", "entity.events.Event", "Event.StatusChange",
                "entity.laps.Lap"},
               driver_information,
               {"i64", "Event.Status"}})},
        {"get /api/v3/best", join({{"BestComposite", "BestData", "entity.drivers.Driver"}, best_data_list})},
        {"get /api/v3/bests", join({{"BestsComposite", "BestData", "entity.drivers.Driver"}, best_data_list})},
        {"get /api/v2/lap", {"entity.laps.Lap"}},
        {"get /api/v2/track", {"Track", "i64", "i16", "entity.tracks.Track"}},
        {"get /api/v2/tracks", {"Track", "i64", "i16", "entity.tracks.Track"}},
        {"get /api/v2/laps", {"entity.laps.Lap", "PaginatedResult_Vec_entity.laps.Lap", "Pagination"}},
        {"get /api/v2/drivers", {"entity.drivers.Driver"}},
        {"get /api/v2/driver",
         join({{"DriverStats", "entity.drivers.Driver", "DriverSeasonWrapper", "Model", "LapCountType", "AverageType",
                "i16", "DriverSeasonStanding", "i16", "i8", "i16", "i64"},
               lap_count_type,
               average_type})},
        {"get /api/v2/season", {"entity.seasons.Season"}},
        {"get /api/v2/season/standings", {"DriverSeasonStanding", "i16", "i8", "i16", "i64"}},
        {"get /api/v1/car", {"Model"}},
        {"get /api/v1/cars", {"Model"}},
        {"get /api/v1/cars/scores",
         join({{"CarScoreContainer", "i16", "CarScoreSet", "TrackScoreContainer"},
               score_set,
               {"i16", "CarScoreSet", "CategoryScoreContainer"},
               score_set,
               {"SpeedCategory", "CarScoreSet"},
               score_set})},
    };

    // Goes by the table and not by the map, so a route added to the table fails here until its
    // list is added above.
    for (const auto& route : openapi_test::documented_table()) {
        // Whatever is not a Post is looked up as a get; a route with a third method would need its
        // own prefix here.
        const std::string key = (route.method == Method::Post ? "post " : "get ") + route.path;
        // Has to come before the assertions below, which would end the test at this route because
        // it has no schema list.
        if (route.path == "/api/v3/event/{id}/standings") {
            EXPECT_FALSE(route.doc.schemas) << "the standings route brings no component";
            continue;
        }
        // ASSERT rather than EXPECT, because the comparison below dereferences the list; with none
        // there, the test has to stop first.
        ASSERT_TRUE(route.doc.schemas) << key;
        ASSERT_TRUE(expected.contains(key)) << key;
        EXPECT_EQ(names(*route.doc.schemas), expected.at(key)) << key;
    }
}

// A route handler that must not run in these tests.
platform::http::Handler unused_handler() {
    // The lambda captures nothing, so the coroutine does not depend on a closure that may be gone
    // by the time it runs. Should it run after all, its 500 cannot be taken for the 405 that the
    // walk below expects.
    return [](platform::http::Request&, const platform::http::PathParams&)
               -> boost::asio::awaitable<platform::http::Response> { co_return platform::http::Response::empty(500); };
}

TEST(RouteTable, RefusesARouteWithoutDocumentation) {
    api::Routing routing{{}, api::document_frame()};
    // Taken before the attempt, to show at the end that a refused route leaves nothing behind in
    // the document.
    const std::string before = routing.document.to_string();
    // The documentation is left as it is by default, while method, path and handler are set, so
    // the missing documentation is the one thing to refuse.
    api::Route undocumented;
    undocumented.method = Method::Get;
    undocumented.path = "/api/v9/nothing";
    undocumented.handler = unused_handler();
    // Written out instead of using EXPECT_THROW, because the message is checked too: it has to
    // name the path, so that whoever adds a route can tell which one lacks its documentation.
    try {
        api::add_route(routing, std::move(undocumented));
        FAIL() << "an undocumented route was registered";
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find("/api/v9/nothing"), std::string::npos) << e.what();
    }
    EXPECT_EQ(routing.document.to_string(), before);
}

// Registration merges operations of one path and lets the last schema of a
// name stand.
TEST(RouteTable, MergesPathsAndReplacesComponents) {
    namespace oa = platform::openapi;
    api::Routing routing{{}, api::document_frame()};
    // Every route made here has the same path, so that the registrations meet in one path item;
    // only method, operation id and schemas differ.
    auto route = [](Method method, std::string id, oa::SchemaList schemas) {
        api::Route r;
        r.method = method;
        r.path = "/api/x";
        r.handler = unused_handler();
        r.doc = api::Documentation{api::operation(std::move(id)), std::move(schemas)};
        return r;
    };
    // Model is already in the document from the frame, so this registration replaces a component
    // that no route brought, while X is new.
    api::add_route(routing, route(Method::Post, "made", {{"Model", oa::Schema::string()}, {"X", oa::Schema::null()}}));
    api::add_route(routing, route(Method::Get, "read", {{"X", oa::Schema::boolean()}}));
    // The get stands before the post although the post was registered first: the order in the
    // document does not follow the order of registration.
    EXPECT_EQ(routing.document.paths.at("/api/x").to_json().dump(),
              R"({"get":{"operationId":"read","responses":{}},"post":{"operationId":"made","responses":{}}})");
    EXPECT_EQ(openapi_test::component_text(routing.document, "Model"), R"({"type":"string"})");
    // X was null after the first registration and is boolean after the second.
    EXPECT_EQ(openapi_test::component_text(routing.document, "X"), R"({"type":"boolean"})");
    // Unlike a component, an operation is not replaced: a second Get for the same path is refused,
    // even with an empty schema list.
    EXPECT_THROW(api::add_route(routing, route(Method::Get, "again", {})), std::invalid_argument);
}

// What the route table documents today is part of the documented table: each
// operation and each component as the full document has it.
TEST(RouteTable, DocumentsWhatItRoutesAsTheTableDoes) {
    // One direction only: what is served has to be in the expected document with the same text.
    // That nothing is left out is checked by the last test of this file.
    const auto served = api::http_router(openapi_test::state_without_database()).document;
    const auto expected = openapi_test::expected_document();
    for (const auto& [path, item] : served.paths) {
        for (const auto& [method, operation] : item.operations) {
            // Both assertions come before the at() calls, which would otherwise throw and hide
            // which path is missing.
            ASSERT_TRUE(expected.paths.contains(path)) << path;
            ASSERT_TRUE(expected.paths.at(path).operations.contains(method)) << path;
            EXPECT_EQ(operation.to_json().dump(), expected.paths.at(path).operations.at(method).to_json().dump())
                << path;
        }
    }
    for (const auto& [name, schema] : served.schemas) {
        EXPECT_EQ(openapi_test::component_text(served, name), openapi_test::component_text(expected, name)) << name;
    }
    // The loops above would pass on an empty document; this makes sure that at least one known
    // operation was there to compare.
    EXPECT_TRUE(served.paths.at("/api/v2/events").operations.contains(platform::openapi::HttpMethod::Post));
}

// Walks both ways: every route of the table is in the document under its path
// and method, and every path of the document is routed for exactly the
// methods it documents (a PUT, which no route takes, is answered 405 with
// the routed methods, without running a handler). Answers the number of
// operations walked.
std::size_t walk(const api::Routing& routing, const std::vector<api::Route>& table) {
    namespace oa = platform::openapi;
    for (const auto& route : table) {
        const auto item = routing.document.paths.find(route.path);
        EXPECT_NE(item, routing.document.paths.end()) << route.path;
        // Skips the route, as the end iterator must not be dereferenced below. The ASSERT macros
        // are no choice here, since they return without a value and this function returns a count.
        if (item == routing.document.paths.end()) continue;
        const auto method = route.method == Method::Post ? oa::HttpMethod::Post : oa::HttpMethod::Get;
        EXPECT_TRUE(item->second.operations.contains(method)) << route.path;
    }
    boost::asio::io_context io;
    std::size_t operations = 0;
    for (const auto& [path, item] : routing.document.paths) {
        std::set<std::string> documented;
        for (const auto& [method, operation] : item.operations) {
            if (method == oa::HttpMethod::Post) {
                documented.insert("POST");
            } else {
                documented.insert({"GET", "HEAD"});  // HEAD is served by GET
            }
            // Counts a get once, although it puts two methods, GET and HEAD, into the documented
            // set.
            ++operations;
        }
        platform::http::Request request;
        request.method = Method::Put;
        // The router is asked for a concrete path, so the placeholder gets a value. Another path
        // with a placeholder would need a case of its own here; all the others are sent as
        // documented.
        request.path = request.target = path == "/api/v3/event/{id}/standings" ? "/api/v3/event/1/standings" : path;
        // This only queues the coroutine; it runs inside io.run() below, on this thread. The
        // request is declared outside the call and so lives until the answer is there.
        auto answer = boost::asio::co_spawn(io, routing.router.dispatch(request, nullptr), boost::asio::use_future);
        // run() leaves the context stopped once it is out of work. Without the restart, the run
        // for the second path would return at once and get() would wait forever.
        io.restart();
        io.run();
        // Must follow run(), as no other thread would complete the future. An exception from the
        // dispatch is thrown again here.
        const auto response = answer.get();
        EXPECT_EQ(response.status, 405u) << path;
        std::set<std::string> routed;
        for (const auto& h : response.headers) {
            // The name is compared in lower case, exactly as written here; a response without this
            // header leaves the routed set empty and fails the comparison below.
            if (h.name != "allow") continue;
            std::stringstream methods(h.value);
            // Splits at the commas and trims nothing: "GET,HEAD" gives GET and HEAD, while a blank
            // after the comma would stay part of the name.
            for (std::string m; std::getline(methods, m, ',');) routed.insert(m);
        }
        EXPECT_EQ(routed, documented) << path;
    }
    // Catches what the two loops cannot see one by one, such as two routes of the table that share
    // a single operation of the document.
    EXPECT_EQ(operations, table.size());
    return operations;
}

TEST(RouteTable, RoutesExactlyWhatItDocuments) {
    const auto state = openapi_test::state_without_database();
    // The lower bound keeps the test from passing on an empty table, where both loops of the walk
    // would have nothing to check.
    EXPECT_GE(walk(api::http_router(state), api::route_table(state)), 1u);
}

TEST(RouteTable, RoutesAndDocumentsAllNineteenRoutes) {
    const auto state = openapi_test::state_without_database();
    // Nineteen operations on eighteen paths, as /api/v2/events is counted for its get and for its
    // post.
    EXPECT_EQ(walk(api::http_router(state), api::route_table(state)), 19u);
}

// The whole document, 18 paths and 53 components, as the documented table gives it.
TEST(RouteTable, DocumentIsTheDocumentedTable) {
    const auto served = api::http_router(openapi_test::state_without_database()).document;
    // The counts come first because they make a missing path or component plain, where the
    // comparison of the whole text below only shows two long strings that differ.
    EXPECT_EQ(served.paths.size(), 18u);
    EXPECT_EQ(served.schemas.size(), 53u);
    // Equal text means equal order too, of paths, operations and components, and not just equal
    // content.
    EXPECT_EQ(served.to_string(), openapi_test::expected_document().to_string());
}

}  // namespace
