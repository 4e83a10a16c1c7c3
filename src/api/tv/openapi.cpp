/*
 * Describes the tv_data route and its answer for the OpenAPI document; the answer's parts are
 * references to schemas defined elsewhere.
 */
#include "src/api/tv/openapi.h"

#include "src/api/openapi.h"

namespace tolvane_backend::api::tv {

namespace oa = platform::openapi;
namespace entity = tolvane_db::entity;
namespace shared = tolvane_backend::shared_types;
using oa::kRequired;
using oa::Schema;

// The property names and their order mirror json_fields for TvData, so a field added to one
// belongs in the other as well. All five are required because json_fields passes each of them
// unconditionally.
Schema doc::TvData::compose() {
    Schema tv = Schema::object();
    tv.property("track", oa::ref<entity::tracks::Model>(), kRequired);
    tv.property("drivers", Schema::array(oa::ref<shared::DriverInformation>()), kRequired);
    tv.property("event", oa::ref<entity::events::Model>(), kRequired);
    tv.property("event_state", oa::ref<shared::CompactEventState>(), kRequired);
    tv.property("laps", Schema::array(oa::ref<entity::laps::Model>()), kRequired);
    return tv;
}

// Lists the five types that compose() refers to; a new reference there needs its type added here.
void doc::TvData::schemas(oa::SchemaList& list) {
    oa::push<entity::tracks::Model, shared::DriverInformation, entity::events::Model, shared::CompactEventState,
             entity::laps::Model>(list);
}

oa::Operation __path_tv_data::operation() {
    oa::Operation op = api::operation("tv_data");
    op.response("200", success(oa::ref<doc::TvData>()))
        .response("400", plain_text("Bad Request"))
        .response("500", plain_text("Internal Server Error"));
    return op;
}

void __path_tv_data::schemas(oa::SchemaList& list) { oa::push<doc::TvData>(list); }

}  // namespace tolvane_backend::api::tv
