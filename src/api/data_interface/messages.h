// The messages the race software's data interface posts to POST /api/v2/events:
// the envelope, the twenty message kinds and their payload records, and the
// reader that turns a posted body into a Wrapper or the framework's refusal.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/common/expected.h"
#include "platform/http/extract.h"
#include "platform/json/record.h"
#include "src/shared_types/enums.h"
#include "src/smartrace/lap.h"

namespace tolvane_backend::api::data_interface {

// A track as the race software describes it.
struct TrackInfo {
    std::int16_t id = 0;
    std::string name;
    std::optional<std::string> name_short;
    std::optional<float> length;  // posted as a decimal text ("12.5")
    std::optional<std::string> track_svg;
};

// Payload of "event.start".
struct EventInfo {
    shared_types::EventType type;
    std::optional<std::int16_t> duration;
    std::optional<std::string> laps;
    TrackInfo track;
    std::int64_t event_id = 0;  // the race software's id, a millisecond time stamp
};

// Payload of "event.change_status"; the JSON keys are "old", "new", "event_id".
struct EventStatusChange {
    std::optional<shared_types::EventStatus> old;
    std::optional<shared_types::EventStatus> new_;
    std::optional<std::int64_t> event_id;
};

// Payload of "event.end": the whole object as text to text; a repeated key keeps its last value.
struct RaceResult {
    std::map<std::string, std::string> entries;
};

// The message kinds in wire order; the names are the variant names used in messages.
enum class EventKind : std::uint8_t {
    UiLapUpdate,
    EventStart,
    EventEnd,
    UtilitySetActiveTrack,
    EventChangeStatus,
    UiRemoveCarFromSession,
    EventsWeatherChange,
    EventsWeatherUpdate,
    RaceVscDeployed,
    RaceVscRetracted,
    RacePenaltyUpdate,
    RaceDamageUpdate,
    UtilityFuelUpdate,
    EventsTireChange,
    EventsPitEnter,
    EventsPitLeave,
    UiReset,
    CuSendEscCommand,
    CuSendStartCommand,
    UiSectorForCar,
};

// The tag on the wire ("ui.lap_update") and the variant name ("UiLapUpdate").
std::string_view tag(EventKind kind);
std::string_view variant_name(EventKind kind);

// The message kind with its payload, adjacently tagged on the wire by
// "event_type" and "event_data". The first five kinds carry the payload named
// in `Payload`; the other fifteen carry none (std::monostate).
struct EventType {
    using Payload = std::variant<std::monostate, smartrace::lap::SmartRaceLapUpdate, EventInfo, RaceResult, TrackInfo,
                                 EventStatusChange>;

    EventKind kind = EventKind::UiReset;
    Payload payload;

    // The payload of the matching kind, or null for any other kind.
    const smartrace::lap::SmartRaceLapUpdate* lap_update() const {
        return std::get_if<smartrace::lap::SmartRaceLapUpdate>(&payload);
    }
    const EventInfo* event_start() const { return std::get_if<EventInfo>(&payload); }
    const RaceResult* event_end() const { return std::get_if<RaceResult>(&payload); }
    const TrackInfo* active_track() const { return std::get_if<TrackInfo>(&payload); }
    const EventStatusChange* status_change() const { return std::get_if<EventStatusChange>(&payload); }
};

// The message envelope: "time" beside the kind's two keys.
struct Wrapper {
    std::int64_t time = 0;  // milliseconds since the Unix epoch
    EventType event;
};

// Reads a posted body (its bytes only; the content type and size are the
// framework's). A malformed body is a Syntax error (400), JSON that does not
// fit is a Data error (422); the message is the reader's detail, with the key
// path where there is one and " at line L column C".
platform::Expected<Wrapper, platform::http::JsonError> read_wrapper(std::string_view body);

}  // namespace tolvane_backend::api::data_interface

// Object, or array of exactly five (EventInfo, TrackInfo) or three (EventStatusChange) in field order.
template <>
struct platform::json::Record<tolvane_backend::api::data_interface::TrackInfo> {
    static const RecordSpec layout;
};
template <>
struct platform::json::Record<tolvane_backend::api::data_interface::EventInfo> {
    static const RecordSpec layout;
};
template <>
struct platform::json::Record<tolvane_backend::api::data_interface::EventStatusChange> {
    static const RecordSpec layout;
};
