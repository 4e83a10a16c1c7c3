// GET /api/v2/tv_data in the OpenAPI document.
#pragma once

#include "db/src/entity/openapi.h"
#include "platform/openapi/components.h"
#include "src/shared_types/openapi.h"

namespace tolvane_backend::api::tv {

namespace doc {

// The live view: the current track, event, event state, drivers and laps.
struct TvData {
    static std::string name() { return "TvData"; }
    static platform::openapi::Schema compose();
    static void schemas(platform::openapi::SchemaList& list);
};

}  // namespace doc

struct __path_tv_data {
    static platform::openapi::Operation operation();
    static void schemas(platform::openapi::SchemaList& list);
};

}  // namespace tolvane_backend::api::tv
