/*
 * Describes the two driver routes for the OpenAPI document. document() calls a route type's
 * operation() and schemas(): the first refers to schemas by type, the second lists the types
 * referred to. The two must be changed together, or a reference may lack its schema.
 */
#include "src/api/driver/openapi.h"

#include <cstdint>

#include "src/api/openapi.h"

namespace tolvane_backend::api::driver {

namespace oa = platform::openapi;
namespace entity = tolvane_db::entity;
namespace shared = tolvane_backend::shared_types;
using oa::kRequired;
using oa::Schema;
using Standing = season::doc::DriverSeasonStanding;

// The keys repeat those to_json writes for the record in driver.cpp; all five are required because
// it writes each one unconditionally.
Schema doc::DriverStats::compose() {
    Schema stats = Schema::object();
    stats.property("info", oa::ref<entity::drivers::Model>(), kRequired);
    stats.property("seasons", Schema::array(oa::ref<DriverSeasonWrapper>()), kRequired);
    stats.property("cars", Schema::array(oa::ref<entity::cars::Model>()), kRequired);
    stats.property("lap_counts", Schema::array(oa::ref<shared::LapCountType>()), kRequired);
    stats.property("averages", Schema::array(oa::ref<shared::AverageType>()), kRequired);
    return stats;
}

void doc::DriverStats::schemas(oa::SchemaList& list) {
    oa::push<entity::drivers::Model, DriverSeasonWrapper, entity::cars::Model, shared::LapCountType,
             shared::AverageType>(list);
}

// to_json puts the standing's keys beside "season" instead of nesting them, hence all_of of the
// standing and a one-key object.
Schema doc::DriverSeasonWrapper::compose() {
    Schema own = Schema::object();
    own.property("season", oa::ref<std::int16_t>(), kRequired);
    return Schema::all_of({oa::ref<Standing>(), std::move(own)});
}

void doc::DriverSeasonWrapper::schemas(oa::SchemaList& list) { oa::push<std::int16_t, Standing>(list); }

oa::Operation __path_get_all::operation() {
    oa::Operation op = api::operation("get_all");
    // No error answer is listed because a failed read gives an empty list with 200.
    op.response("200", success(Schema::array(oa::ref<entity::drivers::Model>())));
    return op;
}

void __path_get_all::schemas(oa::SchemaList& list) { oa::push<entity::drivers::Model>(list); }

oa::Operation __path_get_driver_stats::operation() {
    oa::Operation op = api::operation("get_driver_stats");
    // The 404 covers an unknown id and also a failed read of the driver's row.
    op.describe("Returns various driver statistics. Note: category averages do NOT account for different tracks")
        .parameter(query_param("id", kRequired, "Driver ID", oa::ref<std::int16_t>()))
        .response("200", success(oa::ref<doc::DriverStats>()))
        .response("404", plain_text("Not Found"));
    return op;
}

void __path_get_driver_stats::schemas(oa::SchemaList& list) { oa::push<doc::DriverStats>(list); }

}  // namespace tolvane_backend::api::driver
