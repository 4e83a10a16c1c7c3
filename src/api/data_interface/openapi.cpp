/*
 * Describes the posted race message for the OpenAPI document: the operation with its JSON body,
 * then the component schemas behind it. A compose() builds one schema and names other components
 * by reference; the schemas() beside it pushes the types so named, so a new reference needs both
 * changed. References lead from Wrapper to the event union and on to the payload records.
 */
#include "src/api/data_interface/openapi.h"

#include <cstdint>
#include <string>

#include "src/api/openapi.h"

namespace tolvane_backend::api::data_interface {

namespace oa = platform::openapi;

oa::Operation __path_post::operation() {
    oa::Operation op = api::operation("post");
    op.body(oa::RequestBody{std::nullopt, {{"application/json", oa::MediaType{oa::ref<Wrapper>()}}}, true})
        .response("200", no_content("Success"));
    return op;
}

void __path_post::schemas(oa::SchemaList& list) { oa::push<Wrapper>(list); }

}  // namespace tolvane_backend::api::data_interface

namespace platform::openapi {

namespace di = tolvane_backend::api::data_interface;
namespace shared = tolvane_backend::shared_types;
using tolvane_backend::smartrace::lap::SmartRaceLapUpdate;

namespace {

// A number in the text forms the intake reads: an optional sign, digits with
// an optional point and fraction, an optional exponent.
constexpr const char* kDecimalNumber = "^[+-]?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][+-]?[0-9]+)?$";

// The name of the content component of `kind`; empty for a kind without content.
std::string content_of(di::EventKind kind) {
    // A kind given a payload needs a case here too; without one it falls to the default and is
    // documented without "event_data".
    switch (kind) {
        case di::EventKind::UiLapUpdate: return name_of<SmartRaceLapUpdate>();
        case di::EventKind::EventStart: return name_of<di::EventInfo>();
        case di::EventKind::EventEnd: return name_of<di::RaceResult>();
        case di::EventKind::UtilitySetActiveTrack: return name_of<di::TrackInfo>();
        case di::EventKind::EventChangeStatus: return name_of<di::EventStatusChange>();
        default: return {};
    }
}

}  // namespace

Schema ToSchema<di::Wrapper>::compose() {
    Schema own = Schema::object();
    own.property("time", ref<std::int64_t>(), kRequired);
    // Both parts describe the same JSON object, so "time" sits beside "event_type" and
    // "event_data", not around them.
    return Schema::all_of({ref<di::EventType>(), std::move(own)});
}

void ToSchema<di::Wrapper>::schemas(SchemaList& list) { push<std::int64_t, di::EventType>(list); }

Schema ToSchema<di::EventType>::compose() {
    std::vector<Schema> kinds;
    // Walks the enum by number, both ends included, so a kind added after UiSectorForCar stays
    // undocumented until the bound moves.
    for (auto k = static_cast<int>(di::EventKind::UiLapUpdate); k <= static_cast<int>(di::EventKind::UiSectorForCar);
         ++k) {
        const auto kind = static_cast<di::EventKind>(k);
        Schema entry = Schema::object();
        if (auto content = content_of(kind); !content.empty()) {
            entry.property("event_data", Schema::ref(content), kRequired);
        }
        // A one-value enum ties each entry to its tag: a body tagged "ui.lap_update" can fit only
        // the entry that requires the lap update as content.
        entry.property("event_type", Schema::string_enum({std::string(di::tag(kind))}), kRequired);
        kinds.push_back(std::move(entry));
    }
    return Schema::one_of(std::move(kinds));
}

void ToSchema<di::EventType>::schemas(SchemaList& list) {
    // content_of() refers to these by name alone, so a content type added there must be pushed
    // here.
    push<SmartRaceLapUpdate, di::EventInfo, di::RaceResult, di::TrackInfo, di::EventStatusChange>(list);
}

Schema ToSchema<di::EventInfo>::compose() {
    Schema info = Schema::object();
    info.property("type", ref<shared::EventType>(), kRequired);
    info.property("duration", Schema::null_or(ref<std::int16_t>()), kOptional);
    info.property("laps", Schema::string().nullable(), kOptional);
    info.property("track", ref<di::TrackInfo>(), kRequired);
    info.property("event_id", ref<std::int64_t>(), kRequired);
    return info;
}

void ToSchema<di::EventInfo>::schemas(SchemaList& list) {
    push<shared::EventType, std::int16_t, di::TrackInfo, std::int64_t>(list);
}

Schema ToSchema<di::RaceResult>::compose() {
    Schema result = Schema::object();
    // No fixed keys: any key is allowed as long as its value is text.
    result.additional_properties(Schema::string());
    return result;
}

Schema ToSchema<di::EventStatusChange>::compose() {
    Schema change = Schema::object();
    change.property("old", Schema::null_or(ref<shared::EventStatus>()), kOptional);
    change.property("new", Schema::null_or(ref<shared::EventStatus>()), kOptional);
    change.property("event_id", Schema::null_or(ref<std::int64_t>()), kOptional);
    return change;
}

void ToSchema<di::EventStatusChange>::schemas(SchemaList& list) {
    push<shared::EventStatus, shared::EventStatus, std::int64_t>(list);
}

Schema ToSchema<di::TrackInfo>::compose() {
    Schema length = Schema::string().nullable();
    // Takes "12.5", "5.", ".5" and "1e3", but not "." or an empty text, as a digit is required.
    length.pattern(kDecimalNumber);
    Schema track = Schema::object();
    track.property("id", ref<std::int16_t>(), kRequired);
    track.property("name", ref<std::string>(), kRequired);
    track.property("name_short", Schema::null_or(ref<std::string>()), kOptional);
    track.property("length", std::move(length), kOptional);
    track.property("track_svg", Schema::null_or(ref<std::string>()), kOptional);
    return track;
}

void ToSchema<di::TrackInfo>::schemas(SchemaList& list) {
    // One type per property that refers to a component: id, name, name_short and track_svg;
    // "length" is built inline and needs none.
    push<std::int16_t, std::string, std::string, std::string>(list);
}

}  // namespace platform::openapi
