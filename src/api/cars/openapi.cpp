/*
 * Describes the two car routes for the OpenAPI document. Both answer with the same Car schema,
 * once as a nullable object and once as the items of an array, so a single schema list covers both
 * operations.
 */
#include "src/api/cars/openapi.h"

#include <cstdint>

#include "src/api/openapi.h"

namespace tolvane_backend::api::cars {

namespace oa = platform::openapi;
using Car = tolvane_db::entity::cars::Model;
using oa::Schema;

oa::Operation __path_get_car::operation() {
    oa::Operation op = api::operation("get_car");
    op.parameter(query_param("id", oa::kRequired, "Car ID, required", oa::ref<std::int16_t>()))
        .response("200", success(Schema::null_or(oa::ref<Car>())));
    return op;
}

void __path_get_car::schemas(oa::SchemaList& list) { oa::push<Car>(list); }

oa::Operation __path_get_cars::operation() {
    oa::Operation op = api::operation("get_cars");
    op.response("200", success(Schema::array(oa::ref<Car>())));
    return op;
}

}  // namespace tolvane_backend::api::cars
