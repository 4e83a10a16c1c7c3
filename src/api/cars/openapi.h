// The car routes in the OpenAPI document.
#pragma once

#include "db/src/entity/openapi.h"
#include "platform/openapi/components.h"

namespace tolvane_backend::api::cars {

struct __path_get_car {
    static platform::openapi::Operation operation();
    static void schemas(platform::openapi::SchemaList& list);
};
// Registered with the schema list of __path_get_car.
struct __path_get_cars {
    static platform::openapi::Operation operation();
};

}  // namespace tolvane_backend::api::cars
