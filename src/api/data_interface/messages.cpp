#include "api/data_interface/messages.h"

#include <array>
#include <span>
#include <utility>

#include <boost/container/static_vector.hpp>

#include "platform/json/numbers.h"
#include "platform/json/reader.h"

namespace json = platform::json;

namespace tolvane_backend::api::data_interface {

namespace {

constexpr std::array<std::string_view, 20> kTags = {
    "ui.lap_update",
    "event.start",
    "event.end",
    "util.set_active_track",
    "event.change_status",
    "ui.remove_car_from_session",
    "events.weather_change",
    "events.weather_update",
    "race.vcs_deployed",
    "race.vcs_retracted",
    "race.penalty_update",
    "race.damage_update",
    "util.fuel_update",
    "events.tire_change",
    "events.pit.enter",
    "events.pit.leave",
    "ui.reset",
    "cu.send_esc_command",
    "cu.send_start_command",
    "ui.sector_for_car",
};

constexpr std::array<std::string_view, 20> kVariantNames = {
    "UiLapUpdate",
    "EventStart",
    "EventEnd",
    "UtilitySetActiveTrack",
    "EventChangeStatus",
    "UiRemoveCarFromSession",
    "EventsWeatherChange",
    "EventsWeatherUpdate",
    "RaceVscDeployed",
    "RaceVscRetracted",
    "RacePenaltyUpdate",
    "RaceDamageUpdate",
    "UtilityFuelUpdate",
    "EventsTireChange",
    "EventsPitEnter",
    "EventsPitLeave",
    "UiReset",
    "CuSendEscCommand",
    "CuSendStartCommand",
    "UiSectorForCar",
};

// The kinds before this one carry a payload.
constexpr auto kFirstUnitKind = EventKind::UiRemoveCarFromSession;

// `length` travels as a decimal text and is refused as a JSON number.
json::Status read_length(json::Value value, std::optional<float>& out) {
    if (value.is_null()) return platform::Unit{};
    std::string text;
    if (auto status = json::read_string(value, text); !status) return status;
    auto parsed = json::parse_float_text(text);
    if (!parsed) return json::fail(std::string(parsed.error()));
    out = *parsed;
    return platform::Unit{};
}

constexpr json::FieldSpec kTrackInfoFields[] = {
    json::field<&TrackInfo::id>("id"),
    json::field<&TrackInfo::name>("name"),
    json::field<&TrackInfo::name_short>("name_short"),
    json::field<&TrackInfo::length, &read_length>("length"),
    json::field<&TrackInfo::track_svg>("track_svg"),
};

constexpr json::FieldSpec kEventInfoFields[] = {
    json::field<&EventInfo::type>("type"),   json::field<&EventInfo::duration>("duration"),
    json::field<&EventInfo::laps>("laps"),   json::field<&EventInfo::track>("track"),
    json::field<&EventInfo::event_id>("event_id"),
};

constexpr json::FieldSpec kStatusChangeFields[] = {
    json::field<&EventStatusChange::old>("old"),
    json::field<&EventStatusChange::new_>("new"),
    json::field<&EventStatusChange::event_id>("event_id"),
};

platform::Expected<RaceResult, json::DataError> read_race_result(json::Value value) {
    if (auto status = json::expect_object(value, "RaceResult"); !status) {
        return platform::unexpected(std::move(status).error());
    }
    RaceResult result;
    for (std::size_t i = 0; i < value.size(); ++i) {
        std::string text;
        if (auto status = json::read_string(value[i], text); !status) {
            return platform::unexpected(std::move(status).error());
        }
        result.entries.insert_or_assign(std::string(value.key(i)), std::move(text));
    }
    return result;
}

// The payload of `kind` from "event_data".
json::Status read_payload(EventKind kind, json::Value value, EventType::Payload& out) {
    auto keep = [&out](auto read) -> json::Status {
        if (!read) return platform::unexpected(std::move(read).error());
        out = std::move(*read);
        return platform::Unit{};
    };
    auto record = [&out, value]<class R>(std::in_place_type_t<R>) -> json::Status {
        R record;
        if (auto status = json::decode(value, record); !status) return status;
        out = std::move(record);
        return platform::Unit{};
    };
    switch (kind) {
        case EventKind::UiLapUpdate: return keep(smartrace::lap::read_lap_update(value));
        case EventKind::EventStart: return record(std::in_place_type<EventInfo>);
        case EventKind::EventEnd: return keep(read_race_result(value));
        case EventKind::UtilitySetActiveTrack: return record(std::in_place_type<TrackInfo>);
        case EventKind::EventChangeStatus: return record(std::in_place_type<EventStatusChange>);
        default: break;
    }
    // Kinds without a payload take only null.
    if (value.is_null()) return platform::Unit{};
    return json::fail(json::invalid_type(json::describe(value), "unit variant EventType::" +
                                                                    std::string(variant_name(kind))));
}

// One "event_type" or "event_data" member, in the order they came.
struct Held {
    bool is_tag;
    json::Value value;
};

platform::Unexpected<json::DataError> duplicate(const Held& held) {
    return json::fail(json::duplicate_field(held.is_tag ? "event_type" : "event_data"));
}

// The kind from the held members: the first of the two keys decides whether
// the tag or the payload is read first; a third is always a duplicate.
platform::Expected<EventType, json::DataError> read_event(std::span<const Held> held) {
    EventType event;
    auto read_tag = [&event](json::Value value) -> json::Status {
        auto index = json::read_variant(value, kTags);
        if (!index) return platform::unexpected(std::move(index).error());
        event.kind = static_cast<EventKind>(*index);
        return platform::Unit{};
    };
    auto done = [&](json::Status status) -> platform::Expected<EventType, json::DataError> {
        if (!status) return platform::unexpected(std::move(status).error());
        if (held.size() > 2) return duplicate(held[2]);
        return std::move(event);
    };
    if (held.empty()) return json::fail(json::missing_field("event_type"));
    if (held[0].is_tag) {
        if (auto status = read_tag(held[0].value); !status) return platform::unexpected(std::move(status).error());
        if (held.size() == 1) {
            if (event.kind < kFirstUnitKind) return json::fail(json::missing_field("event_data"));
            return event;
        }
        if (held[1].is_tag) return duplicate(held[1]);
        return done(read_payload(event.kind, held[1].value, event.payload));
    }
    if (held.size() == 1) return json::fail(json::missing_field("event_type"));
    if (!held[1].is_tag) return duplicate(held[1]);
    if (auto status = read_tag(held[1].value); !status) return platform::unexpected(std::move(status).error());
    return done(read_payload(event.kind, held[0].value, event.payload));
}

platform::Unexpected<platform::http::JsonError> refusal(json::Error error) {
    auto kind = error.kind == json::ErrorKind::Syntax ? platform::http::JsonErrorKind::Syntax
                                                      : platform::http::JsonErrorKind::Data;
    return platform::unexpected(platform::http::JsonError{kind, std::move(error.message)});
}

}  // namespace

std::string_view tag(EventKind kind) { return kTags[static_cast<std::size_t>(kind)]; }
std::string_view variant_name(EventKind kind) { return kVariantNames[static_cast<std::size_t>(kind)]; }

platform::Expected<Wrapper, platform::http::JsonError> read_wrapper(std::string_view body) {
    json::Reader reader(body);
    if (auto open = reader.begin_object("struct Wrapper"); !open) return refusal(std::move(open).error());

    // "time" is read on the spot; of the other members only the first three
    // "event_type"/"event_data" matter, the rest are checked and dropped.
    std::optional<std::int64_t> time;
    boost::container::static_vector<Held, 3> held;
    for (;;) {
        auto key = reader.next_key();
        if (!key) return refusal(std::move(key).error());
        if (!*key) break;
        std::string_view name = **key;
        if (name == "time") {
            if (time) return refusal(reader.data_error(json::duplicate_field("time")));
            auto value = reader.read_integer<std::int64_t>();
            if (!value) return refusal(std::move(value).error());
            time = *value;
            continue;
        }
        auto value = reader.read_value();
        if (!value) return refusal(std::move(value).error());
        bool is_tag = name == "event_type";
        if ((is_tag || name == "event_data") && held.size() < held.capacity()) held.push_back(Held{is_tag, *value});
    }
    if (!time) return refusal(reader.data_error(json::missing_field("time")));
    auto event = read_event(std::span<const Held>(held.data(), held.size()));
    if (!event) return refusal(reader.data_error(event.error().message));
    if (auto end = reader.finish(); !end) return refusal(std::move(end).error());
    return Wrapper{*time, std::move(*event)};
}

}  // namespace tolvane_backend::api::data_interface

using namespace tolvane_backend::api::data_interface;

const json::RecordSpec json::Record<TrackInfo>::layout{"TrackInfo", kTrackInfoFields};
const json::RecordSpec json::Record<EventInfo>::layout{"EventInfo", kEventInfoFields};
const json::RecordSpec json::Record<EventStatusChange>::layout{"EventStatusChange", kStatusChangeFields};
