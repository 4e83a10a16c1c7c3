/*
 * Builds the OpenAPI description of the two best-record routes. Each operation starts from
 * filtered(), which gives both routes the same four optional query parameters, and then adds its
 * 200 response as a reference to one of the doc types. The bodies of those types come from
 * compose(), and the schemas() functions put the types into the list handed to them. The functions
 * keep no state, so what they describe has to be kept in step by hand with the query and result
 * structs of the routes.
 */
#include "src/api/best/openapi.h"

#include <cstdint>

#include "src/api/openapi.h"

namespace tolvane_backend::api::best {

namespace oa = platform::openapi;
namespace shared = tolvane_backend::shared_types;
using Drivers = tolvane_db::entity::drivers::Model;
using oa::kOptional;
using oa::kRequired;
using oa::Schema;

namespace {

// The record lists `data` and the drivers who hold them.
Schema composite(Schema data) {
    Schema composite = Schema::object();
    // Both keys are required: an index without a record shows inside `data`, not as a missing key.
    composite.property("data", std::move(data), kRequired);
    composite.property("drivers", Schema::array(oa::ref<Drivers>()), kRequired);
    return composite;
}

// The filters both routes take.
oa::Operation filtered(std::string handler_name) {
    oa::Operation op = api::operation(std::move(handler_name));
    op.parameter(query_param("track", kOptional, "Track ID, if absent returns data for all tracks",
                             oa::ref<std::int16_t>()))
        .parameter(query_param("event", kOptional, "Event ID, if absent returns data for all events",
                               oa::ref<std::int64_t>()))
        .parameter(query_param("driver", kOptional, "Driver ID, if absent returns data for all drivers",
                               oa::ref<std::int16_t>()))
        .parameter(query_param("category", kOptional, "Vehicle category, if None defaults to all available",
                               oa::ref<shared::SpeedCategory>()));
    return op;
}

}  // namespace

Schema doc::BestComposite::compose() {
    // The null sits on the array item, because an index with no matching record still keeps its
    // place.
    return composite(Schema::array(Schema::null_or(oa::ref<shared::BestData>())));
}

void doc::BestComposite::schemas(oa::SchemaList& list) { oa::push<shared::BestData, Drivers>(list); }

// No null here: an index without records is an empty inner list.
Schema doc::BestsComposite::compose() { return composite(Schema::array(Schema::array(oa::ref<shared::BestData>()))); }

void doc::BestsComposite::schemas(oa::SchemaList& list) { oa::push<shared::BestData, Drivers>(list); }

oa::Operation __path_get_best::operation() {
    oa::Operation op = filtered("get_best");
    op.response("200", success(oa::ref<doc::BestComposite>()));
    return op;
}

void __path_get_best::schemas(oa::SchemaList& list) { oa::push<doc::BestComposite>(list); }

oa::Operation __path_get_bests::operation() {
    oa::Operation op = filtered("get_bests");
    // Only this route takes a count, so it is added after the shared filters and not in
    // filtered().
    op.parameter(query_param("count", kOptional,
                             "Best count, limits amount of best records returned per sector, category and driver",
                             Schema::integer("int32")))
        .response("200", success(oa::ref<doc::BestsComposite>()));
    return op;
}

void __path_get_bests::schemas(oa::SchemaList& list) { oa::push<doc::BestsComposite>(list); }

}  // namespace tolvane_backend::api::best
