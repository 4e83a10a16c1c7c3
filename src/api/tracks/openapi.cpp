/*
 * Describes the two track routes and their answer for the OpenAPI document. Each operation refers
 * to the Track schema by reference, and the `schemas` functions supply the definitions behind such
 * references.
 */
#include "src/api/tracks/openapi.h"

#include <cstdint>

#include "src/api/openapi.h"

namespace tolvane_backend::api::tracks {

namespace oa = platform::openapi;
using Row = tolvane_db::entity::tracks::Model;
using oa::kRequired;
using oa::Schema;

Schema doc::Track::compose() {
    Schema own = Schema::object();
    own.property("events", Schema::array(oa::ref<std::int64_t>()), kRequired);
    own.property("seasons", Schema::array(oa::ref<std::int16_t>()), kRequired);
    // Combines the row's schema with the two lists as one flat object, matching to_json, which
    // writes the row's keys beside "events" and "seasons".
    return Schema::all_of({oa::ref<Row>(), std::move(own)});
}

// Has to name each type that compose() refers to, so a new reference there needs an entry here.
void doc::Track::schemas(oa::SchemaList& list) { oa::push<std::int64_t, std::int16_t, Row>(list); }

oa::Operation __path_get_track::operation() {
    oa::Operation op = api::operation("get_track");
    op.parameter(query_param("track", kRequired, "Track ID, if not supplied no data will be returned",
                             oa::ref<std::int16_t>()))
        .response("200", success(oa::ref<doc::Track>()))
        .response("404", plain_text("Not found"));
    return op;
}

void __path_get_track::schemas(oa::SchemaList& list) { oa::push<doc::Track>(list); }

oa::Operation __path_get_tracks::operation() {
    oa::Operation op = api::operation("get_tracks");
    // Always 200: a failed read is an empty list.
    op.response("200", success(Schema::array(oa::ref<doc::Track>())));
    return op;
}

}  // namespace tolvane_backend::api::tracks
