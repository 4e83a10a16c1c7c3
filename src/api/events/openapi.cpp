/*
 * Describes the four event routes for the OpenAPI document: each operation() gives a route's
 * parameters and responses, and the schemas() beside it lists the component types those refer to.
 * The doc types spell out by hand the JSON objects that the json_fields overloads in events.h
 * write, so a key changed there must be changed here too. The routes() table in events.cpp
 * attaches each description to its handler through document<>.
 */
#include "src/api/events/openapi.h"

#include <cstdint>

#include "src/api/openapi.h"

namespace tolvane_backend::api::events {

namespace oa = platform::openapi;
namespace entity = tolvane_db::entity;
namespace shared = tolvane_backend::shared_types;
using oa::kOptional;
using oa::kRequired;
using oa::Schema;

namespace {

// [driver id, points]
Schema standing_pair() { return Schema::tuple({Schema::integer("int32"), Schema::integer("int32")}); }

constexpr const char* kEventId = "Event ID, required";

}  // namespace

namespace doc {

// Uses all_of because json_fields writes the row's keys and "standings" side by side in one flat
// object, not the row nested under a key of its own.
Schema EventExtended::compose() {
    Schema own = Schema::object();
    // Each element is a two-element array: driver 7 with 25 points is [7, 25].
    own.property("standings", Schema::array(standing_pair()), kRequired);
    return Schema::all_of({oa::ref<entity::events::Model>(), std::move(own)});
}

void EventExtended::schemas(oa::SchemaList& list) { oa::push<entity::events::Model>(list); }

Schema BestContainer::compose() {
    Schema bests = Schema::object();
    // These strings are the JSON keys, capitals included, and must match json_fields.
    for (const char* kind : {"Track", "Event", "Driver"}) {
        bests.property(kind, Schema::array(oa::ref<shared::BestData>()), kRequired);
    }
    return bests;
}

void BestContainer::schemas(oa::SchemaList& list) {
    oa::push<shared::BestData, shared::BestData, shared::BestData>(list);
}

Schema EventInformation::compose() {
    Schema event = Schema::object();
    event.property("id", oa::ref<std::int64_t>(), kRequired);
    event.property("title", Schema::string(), kRequired);
    event.property("type", oa::ref<shared::EventType>(), kRequired);
    event.property("track", oa::ref<entity::tracks::Model>(), kRequired);
    event.property("drivers", Schema::array(oa::ref<shared::DriverInformation>()), kRequired);
    // The view's season is a std::optional, so the schema accepts both a null and an absent key.
    event.property("season", Schema::null_or(oa::ref<std::int16_t>()), kOptional);
    event.property("laps", Schema::array(oa::ref<entity::laps::Model>()), kRequired);
    event.property("bests", oa::ref<BestContainer>(), kRequired);
    return event;
}

// Follows the oa::ref calls in compose(), plain integers included; title has an inline string
// schema and so no entry.
void EventInformation::schemas(oa::SchemaList& list) {
    oa::push<std::int64_t, shared::EventType, entity::tracks::Model, shared::DriverInformation, std::int16_t,
             entity::laps::Model, BestContainer>(list);
}

}  // namespace doc

oa::Operation __path_get_event::operation() {
    oa::Operation op = api::operation("get_event");
    op.parameter(query_param("season", kOptional, "Season ID, optional", oa::ref<std::int16_t>()))
        .parameter(query_param("driver", kOptional, "Driver ID, optional", oa::ref<std::int16_t>()))
        .parameter(query_param("track", kOptional, "Track ID, optional", oa::ref<std::int16_t>()));
    // The loop keeps the returned list alive, so its elements can be moved out.
    for (auto& p : shared::pagination_parameters()) op.parameter(std::move(p));
    op.response("200", success(oa::ref<http::PaginatedResult<entity::events::Model>>()));
    return op;
}

void __path_get_event::schemas(oa::SchemaList& list) {
    oa::push<entity::events::Model>(list);
    oa::push<http::PaginatedResult<entity::events::Model>>(list);
    // The page numbers are written as decimal text now, but "u64" stays
    // among the components for the clients generated from them.
    oa::push<std::uint64_t>(list);
}

oa::Operation __path_get_event_v3::operation() {
    oa::Operation op = api::operation("get_event_v3");
    // An unknown id is still a 200 here, with null as the body; v4 answers it with 404.
    op.parameter(query_param("id", kRequired, kEventId, oa::ref<std::int64_t>())).response("200", success(Schema::null_or(oa::ref<doc::EventExtended>())));
    return op;
}

void __path_get_event_v3::schemas(oa::SchemaList& list) { oa::push<doc::EventExtended>(list); }

oa::Operation __path_get_event_v4::operation() {
    oa::Operation op = api::operation("get_event_v4");
    // 404 means no such event, 403 an event whose driver list is NULL, 400 a listed driver without
    // a row, and 500 a missing track or car. The texts here are descriptions, not the bodies sent:
    // the 403 body is "Event ID invalid".
    op.parameter(query_param("id", kRequired, kEventId, oa::ref<std::int64_t>()))
        .response("200", success(oa::ref<doc::EventInformation>()))
        .response("400", plain_text("Bad Request"))
        .response("403", plain_text("Invalid Event"))
        .response("404", plain_text("Not Found"))
        .response("500", plain_text("Internal Server Error"));
    return op;
}

void __path_get_event_v4::schemas(oa::SchemaList& list) { oa::push<doc::EventInformation>(list); }

oa::Operation __path_get_event_standings::operation() {
    oa::Operation op = api::operation("get_event_standings");
    // null when the event does not exist
    op.parameter(path_param("id", kEventId, oa::ref<std::int64_t>())).response("200", success(Schema::array(standing_pair()).nullable()));
    return op;
}

}  // namespace tolvane_backend::api::events
