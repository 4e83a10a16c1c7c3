/*
 * Describes the single-lap route for the API document. One function builds the operation with its
 * parameters and answers, the other supplies the component schema that the operation refers to.
 */
#include "src/api/http/openapi.h"

#include <cstdint>

#include "src/api/openapi.h"

namespace tolvane_backend::api::http {

namespace oa = platform::openapi;
using platform::openapi::kRequired;
using Lap = tolvane_db::entity::laps::Model;

oa::Operation __path_api_get_lap::operation() {
    oa::Operation op = api::operation("api_get_lap");
    // Names, types and the required flag repeat LapQuery and its fields() by hand, so a change
    // there has to be made here too.
    op.parameter(query_param("event", kRequired, "Event ID, if not supplied no data will be returned",
                             oa::ref<std::int64_t>()))
        .parameter(query_param("driver", kRequired, "Driver ID, if not supplied no data will be returned",
                               oa::ref<std::int16_t>()))
        .parameter(query_param("lap", kRequired, "Lap number, if not supplied no data will be returned",
                               oa::ref<std::int16_t>()))
        // A lap that does not exist is answered with null, never 404.
        .response("200", success(oa::Schema::null_or(oa::ref<Lap>())))
        .response("400", plain_text("Bad input"));
    return op;
}

// The 200 answer holds only a reference to Lap, which needs this entry to resolve.
void __path_api_get_lap::schemas(oa::SchemaList& list) { oa::push<Lap>(list); }

}  // namespace tolvane_backend::api::http
