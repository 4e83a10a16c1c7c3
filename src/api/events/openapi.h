// The event routes in the OpenAPI document, and the answers only they give.
#pragma once

#include "src/api/http/openapi.h"
#include "db/src/entity/openapi.h"
#include "platform/openapi/components.h"
#include "src/shared_types/openapi.h"

namespace tolvane_backend::api::events {

// The schemas of this module's answers.
namespace doc {

// An events row with its standings beside its keys.
struct EventExtended {
    static std::string name() { return "EventExtended"; }
    static platform::openapi::Schema compose();
    static void schemas(platform::openapi::SchemaList& list);
};

// The best records of an event, one list per kind.
struct BestContainer {
    static std::string name() { return "BestContainer"; }
    static platform::openapi::Schema compose();
    static void schemas(platform::openapi::SchemaList& list);
};

// The complete view of one event (GET /api/v4/event).
struct EventInformation {
    static std::string name() { return "Event"; }
    static platform::openapi::Schema compose();
    static void schemas(platform::openapi::SchemaList& list);
};

}  // namespace doc

// The documentation of each handler.
struct __path_get_event {
    static platform::openapi::Operation operation();
    static void schemas(platform::openapi::SchemaList& list);
};
struct __path_get_event_v3 {
    static platform::openapi::Operation operation();
    static void schemas(platform::openapi::SchemaList& list);
};
struct __path_get_event_v4 {
    static platform::openapi::Operation operation();
    static void schemas(platform::openapi::SchemaList& list);
};
// Its answer refers only to components that other routes bring.
struct __path_get_event_standings {
    static platform::openapi::Operation operation();
};

}  // namespace tolvane_backend::api::events
