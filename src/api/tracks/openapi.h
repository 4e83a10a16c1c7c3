// The track routes in the OpenAPI document.
#pragma once

#include "db/src/entity/openapi.h"
#include "platform/openapi/components.h"

namespace tolvane_backend::api::tracks {

namespace doc {

// A tracks row with the ids of its events and of their seasons.
struct Track {
    static std::string name() { return "Track"; }
    static platform::openapi::Schema compose();
    static void schemas(platform::openapi::SchemaList& list);
};

}  // namespace doc

struct __path_get_track {
    static platform::openapi::Operation operation();
    static void schemas(platform::openapi::SchemaList& list);
};
// Registered with the schema list of __path_get_track.
struct __path_get_tracks {
    static platform::openapi::Operation operation();
};

}  // namespace tolvane_backend::api::tracks
