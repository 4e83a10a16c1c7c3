// GET /api/v1/cars/scores in the OpenAPI document.
#pragma once

#include "platform/openapi/components.h"
#include "src/shared_types/openapi.h"

namespace tolvane_backend::api::car_score {

namespace doc {

// An overall score and one per section (whole lap, sectors 1 to 3), each
// null when there is nothing to score; written into the containers below.
struct CarScoreSet {
    static std::string name() { return "CarScoreSet"; }
    static platform::openapi::Schema compose();
    static void schemas(platform::openapi::SchemaList& list);
};

// The scores of one car, then per track, then per speed category.
struct CarScoreContainer {
    static std::string name() { return "CarScoreContainer"; }
    static platform::openapi::Schema compose();
    static void schemas(platform::openapi::SchemaList& list);
};
struct TrackScoreContainer {
    static std::string name() { return "TrackScoreContainer"; }
    static platform::openapi::Schema compose();
    static void schemas(platform::openapi::SchemaList& list);
};
struct CategoryScoreContainer {
    static std::string name() { return "CategoryScoreContainer"; }
    static platform::openapi::Schema compose();
    static void schemas(platform::openapi::SchemaList& list);
};

}  // namespace doc

struct __path_get_car_scores {
    static platform::openapi::Operation operation();
    static void schemas(platform::openapi::SchemaList& list);
};

}  // namespace tolvane_backend::api::car_score
