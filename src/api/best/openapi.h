// The best-record routes in the OpenAPI document.
#pragma once

#include "db/src/entity/openapi.h"
#include "platform/openapi/components.h"
#include "src/shared_types/openapi.h"

namespace tolvane_backend::api::best {

namespace doc {

// The best record of each sector (or null), with the drivers holding them.
struct BestComposite {
    static std::string name() { return "BestComposite"; }
    static platform::openapi::Schema compose();
    static void schemas(platform::openapi::SchemaList& list);
};

// The records of each sector, with the drivers holding them.
struct BestsComposite {
    static std::string name() { return "BestsComposite"; }
    static platform::openapi::Schema compose();
    static void schemas(platform::openapi::SchemaList& list);
};

}  // namespace doc

struct __path_get_best {
    static platform::openapi::Operation operation();
    static void schemas(platform::openapi::SchemaList& list);
};
struct __path_get_bests {
    static platform::openapi::Operation operation();
    static void schemas(platform::openapi::SchemaList& list);
};

}  // namespace tolvane_backend::api::best
