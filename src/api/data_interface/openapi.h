// POST /api/v2/events in the OpenAPI document: the posted message, the race
// event union and its contents as component schemas.
#pragma once

#include "src/api/data_interface/messages.h"
#include "platform/openapi/components.h"
#include "src/smartrace/openapi.h"

namespace tolvane_backend::api::data_interface {

// The documentation of `post`.
struct __path_post {
    static platform::openapi::Operation operation();
    static void schemas(platform::openapi::SchemaList& list);
};

}  // namespace tolvane_backend::api::data_interface

namespace platform::openapi {

// "time" beside the race event's "event_type" and "event_data".
template <>
struct ToSchema<tolvane_backend::api::data_interface::Wrapper> {
    static std::string name() { return "Interface.Wrapper"; }
    static Schema compose();
    static void schemas(SchemaList& list);
};

// One entry per message kind, with its content where the kind has one.
template <>
struct ToSchema<tolvane_backend::api::data_interface::EventType> {
    static std::string name() { return "Interface.Event.Type"; }
    static Schema compose();
    static void schemas(SchemaList& list);
};

template <>
struct ToSchema<tolvane_backend::api::data_interface::EventInfo> {
    static std::string name() { return "Interface.Event.Info"; }
    static Schema compose();
    static void schemas(SchemaList& list);
};

template <>
struct ToSchema<tolvane_backend::api::data_interface::RaceResult> : Leaf {
    static std::string name() { return "Interface.RaceResult"; }
    static Schema compose();
};

template <>
struct ToSchema<tolvane_backend::api::data_interface::EventStatusChange> {
    static std::string name() { return "Interface.StatusChange"; }
    static Schema compose();
    static void schemas(SchemaList& list);
};

// "length" travels as a decimal text, as the intake reads it.
template <>
struct ToSchema<tolvane_backend::api::data_interface::TrackInfo> {
    static std::string name() { return "Interface.Track.Info"; }
    static Schema compose();
    static void schemas(SchemaList& list);
};

}  // namespace platform::openapi
