/*
 * Describes the season lookup and the driver standings for the API document. The standing's schema
 * is composed by hand, property by property, while the season's comes from its database entity.
 * Each operation refers to its answer by reference, and the matching schemas() function supplies
 * that component.
 */
#include "src/api/season/openapi.h"

#include <cstdint>

#include "src/api/openapi.h"

namespace tolvane_backend::api::season {

namespace oa = platform::openapi;
using Season = tolvane_db::entity::seasons::Model;
using oa::kOptional;
using oa::kRequired;
using oa::Schema;

Schema doc::DriverSeasonStanding::compose() {
    Schema standing = Schema::object();
    standing.property("driver", oa::ref<std::int16_t>(), kRequired);
    // Rank may be left out as well as null, so clients must handle both; the other properties are
    // always present.
    standing.property("rank", Schema::null_or(oa::ref<std::int8_t>()), kOptional);
    standing.property("points", oa::ref<std::int16_t>(), kRequired);
    standing.property("races", Schema::array(oa::ref<std::int64_t>()), kRequired);
    return standing;
}

void doc::DriverSeasonStanding::schemas(oa::SchemaList& list) {
    // The types follow the order of the properties above, which is why the 16-bit integer appears
    // twice, for driver and for points.
    oa::push<std::int16_t, std::int8_t, std::int16_t, std::int64_t>(list);
}

oa::Operation __path_get_season::operation() {
    oa::Operation op = api::operation("get_season");
    op.parameter(query_param("id", kOptional, "Season ID, returns latest season if not specified",
                             oa::ref<std::int16_t>()))
        .response("200", success(Schema::null_or(oa::ref<Season>())));
    return op;
}

void __path_get_season::schemas(oa::SchemaList& list) { oa::push<Season>(list); }

oa::Operation __path_get_standings::operation() {
    oa::Operation op = api::operation("get_standings");
    // Both parameters are optional, so a request without a query string is valid.
    op.parameter(query_param("id", kOptional, "Season ID, optional, uses latest Season if not specified",
                             oa::ref<std::int16_t>()))
        // One "driver" key per driver (form style, exploded).
        .parameter(query_param("driver", kOptional, "Driver ID, optional", Schema::array(oa::ref<std::int16_t>())))
        .response("200", success(Schema::array(oa::ref<doc::DriverSeasonStanding>())));
    return op;
}

void __path_get_standings::schemas(oa::SchemaList& list) { oa::push<doc::DriverSeasonStanding>(list); }

}  // namespace tolvane_backend::api::season
