// The season routes in the OpenAPI document.
#pragma once

#include "db/src/entity/openapi.h"
#include "platform/openapi/components.h"

namespace tolvane_backend::api::season {

namespace doc {

// One driver's standing in one season.
struct DriverSeasonStanding {
    static std::string name() { return "DriverSeasonStanding"; }
    static platform::openapi::Schema compose();
    static void schemas(platform::openapi::SchemaList& list);
};

}  // namespace doc

struct __path_get_season {
    static platform::openapi::Operation operation();
    static void schemas(platform::openapi::SchemaList& list);
};
struct __path_get_standings {
    static platform::openapi::Operation operation();
    static void schemas(platform::openapi::SchemaList& list);
};

}  // namespace tolvane_backend::api::season
