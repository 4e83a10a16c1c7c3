// The driver routes in the OpenAPI document.
#pragma once

#include "src/api/season/openapi.h"
#include "db/src/entity/openapi.h"
#include "platform/openapi/components.h"
#include "src/shared_types/openapi.h"

namespace tolvane_backend::api::driver {

namespace doc {

// A driver's row, season standings, cars, lap counts and averages.
struct DriverStats {
    static std::string name() { return "DriverStats"; }
    static platform::openapi::Schema compose();
    static void schemas(platform::openapi::SchemaList& list);
};

// A season standing with the season's id beside its keys.
struct DriverSeasonWrapper {
    static std::string name() { return "DriverSeasonWrapper"; }
    static platform::openapi::Schema compose();
    static void schemas(platform::openapi::SchemaList& list);
};

}  // namespace doc

struct __path_get_all {
    static platform::openapi::Operation operation();
    static void schemas(platform::openapi::SchemaList& list);
};
struct __path_get_driver_stats {
    static platform::openapi::Operation operation();
    static void schemas(platform::openapi::SchemaList& list);
};

}  // namespace tolvane_backend::api::driver
