#include "src/api/data_interface/messages.h"

#include <array>
#include <span>
#include <type_traits>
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

// The map of "event.end", built as its members are read so that none of
// them is held: a repeated key keeps its last value, and the first value that
// is not a string is the failure.
class RaceResultReader final : public json::MemberSink {
public:
    bool member(std::string_view key, json::Value value) override {
        std::string text;
        if (auto status = json::read_string(value, text); !status) {
            failure_ = std::move(status).error();
            return false;
        }
        result_.entries.assign(key, text);
        return true;
    }

    // The payload as read with shape(): its members went to member() already.
    platform::Expected<RaceResult, json::DataError> take(json::Value value) {
        if (auto status = json::expect_object(value, "RaceResult"); !status) {
            return platform::unexpected(std::move(status).error());
        }
        if (failure_) return platform::unexpected(std::move(*failure_));
        result_.entries.seal();
        return std::move(result_);
    }

    json::Shape shape() { return {json::Shape::Form::Members, nullptr, this}; }

private:
    RaceResult result_;
    std::optional<json::DataError> failure_;
};

// The payload of a kind: what of "event_data" is held for it, then the record
// read from what was held.
class PayloadReader {
public:
    json::Shape shape(EventKind kind) {
        switch (kind) {
            case EventKind::UiLapUpdate: return smartrace::lap::lap_update_shape();
            case EventKind::EventStart: return json::shape_of<EventInfo>();
            case EventKind::EventEnd: return race_result_.shape();
            case EventKind::UtilitySetActiveTrack: return json::shape_of<TrackInfo>();
            case EventKind::EventChangeStatus: return json::shape_of<EventStatusChange>();
            default: return {json::Shape::Form::Scalar};  // only null is taken
        }
    }

    json::Status read(EventKind kind, json::Value value, EventType::Payload& out) {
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
            case EventKind::EventEnd: return keep(race_result_.take(value));
            case EventKind::UtilitySetActiveTrack: return record(std::in_place_type<TrackInfo>);
            case EventKind::EventChangeStatus: return record(std::in_place_type<EventStatusChange>);
            default: break;
        }
        // Kinds without a payload take only null.
        if (value.is_null()) return platform::Unit{};
        return json::fail(json::invalid_type(json::describe(value), "unit variant EventType::" +
                                                                        std::string(variant_name(kind))));
    }

private:
    RaceResultReader race_result_;
};

platform::Expected<EventKind, json::DataError> read_tag(json::Value value) {
    auto index = json::read_variant(value, kTags);
    if (!index) return platform::unexpected(std::move(index).error());
    return static_cast<EventKind>(*index);
}

// One "event_type" or "event_data" member, in the order they came: its
// value where read_event reads it, and the kind a tag names.
struct Held {
    bool is_tag;
    std::optional<json::Value> value;
    std::optional<EventKind> kind;
};

platform::Unexpected<json::DataError> duplicate(const Held& held) {
    return json::fail(json::duplicate_field(held.is_tag ? "event_type" : "event_data"));
}

// The kind from the held members, into `event`: the first of the two keys
// decides whether the tag or the payload is read first; a third is always a
// duplicate.
json::Status read_event(std::span<const Held> held, PayloadReader& payload, EventType& event) {
    auto read_kind = [&event](const Held& tag) -> json::Status {
        if (!tag.kind) return platform::unexpected(read_tag(*tag.value).error());
        event.kind = *tag.kind;
        return platform::Unit{};
    };
    auto done = [&](json::Status status) -> json::Status {
        if (!status) return status;
        if (held.size() > 2) return duplicate(held[2]);
        return platform::Unit{};
    };
    if (held.empty()) return json::fail(json::missing_field("event_type"));
    if (held[0].is_tag) {
        if (auto status = read_kind(held[0]); !status) return status;
        if (held.size() == 1) {
            if (event.kind < kFirstUnitKind) return json::fail(json::missing_field("event_data"));
            return platform::Unit{};
        }
        if (held[1].is_tag) return duplicate(held[1]);
        return done(payload.read(event.kind, *held[1].value, event.payload));
    }
    if (held.size() == 1) return json::fail(json::missing_field("event_type"));
    if (!held[1].is_tag) return duplicate(held[1]);
    if (auto status = read_kind(held[1]); !status) return status;
    return done(payload.read(event.kind, *held[0].value, event.payload));
}

platform::Unexpected<platform::http::JsonError> refusal(json::Error error) {
    auto kind = error.kind == json::ErrorKind::Syntax ? platform::http::JsonErrorKind::Syntax
                                                      : platform::http::JsonErrorKind::Data;
    return platform::unexpected(platform::http::JsonError{kind, std::move(error.message)});
}

// The first text of the message that would be stored and holds a NUL
// character, which the database cannot store: its key path.
std::optional<std::string_view> stored_text_with_nul(const EventType& event) {
    auto has_nul = [](const auto& text) -> bool {
        if constexpr (std::is_same_v<std::decay_t<decltype(text)>, std::string>) {
            return text.find('\0') != std::string::npos;
        } else {
            return text && text->find('\0') != std::string::npos;
        }
    };
    auto track = [&](const TrackInfo& t, bool nested) -> std::optional<std::string_view> {
        if (has_nul(t.name)) return nested ? "event_data.track.name" : "event_data.name";
        if (has_nul(t.name_short)) return nested ? "event_data.track.name_short" : "event_data.name_short";
        if (has_nul(t.track_svg)) return nested ? "event_data.track.track_svg" : "event_data.track_svg";
        return std::nullopt;
    };
    if (const auto* lap = event.lap_update()) {
        const auto& d = lap->driver_data;
        if (has_nul(d.name)) return "event_data.driver_data.name";
        if (has_nul(d.name_short)) return "event_data.driver_data.name_short";
        if (has_nul(d.start_no_color_background)) return "event_data.driver_data.start_no_color_background";
        if (has_nul(d.start_no_color_text)) return "event_data.driver_data.start_no_color_text";
        if (has_nul(d.start_no_color_border)) return "event_data.driver_data.start_no_color_border";
        if (has_nul(lap->car_data.name)) return "event_data.car_data.name";
    } else if (const auto* start = event.event_start()) {
        return track(start->track, true);
    } else if (const auto* active = event.active_track()) {
        return track(*active, false);
    }
    return std::nullopt;
}

}  // namespace

std::string_view tag(EventKind kind) { return kTags[static_cast<std::size_t>(kind)]; }
std::string_view variant_name(EventKind kind) { return kVariantNames[static_cast<std::size_t>(kind)]; }

platform::Expected<Wrapper, platform::http::JsonError> read_wrapper(std::string_view body) {
    json::Reader reader(body);
    if (auto open = reader.begin_object("struct Wrapper"); !open) return refusal(std::move(open).error());

    // "time" is read on the spot. Of the other members only the first three
    // "event_type"/"event_data" matter, and of those only the values
    // read_event reads are held: the tag, and the payload in the shape its
    // kind needs. A payload before its tag is held once the tag is read.
    // Everything else is checked and dropped.
    std::optional<std::int64_t> time;
    boost::container::static_vector<Held, 3> held;
    PayloadReader payload;
    std::string_view early_payload;  // the text of a payload that came before any tag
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
        bool is_tag = name == "event_type";
        bool counts = (is_tag || name == "event_data") && held.size() < held.capacity();
        // What read_event will read of this value: the first tag, and the
        // payload beside it once the tag names a kind.
        std::optional<json::Shape> shape;
        if (counts && held.size() < 2 && (held.empty() ? is_tag : held[0].is_tag != is_tag)) {
            if (is_tag) {
                shape = json::Shape{json::Shape::Form::Variant};
            } else if (held[0].kind) {
                shape = payload.shape(*held[0].kind);
            }
        }
        Held member{is_tag, std::nullopt, std::nullopt};
        if (shape) {
            auto value = reader.read_value(*shape);
            if (!value) return refusal(std::move(value).error());
            member.value = *value;
            if (is_tag) {
                if (auto kind = read_tag(*value)) member.kind = *kind;
            }
        } else {
            auto skipped = reader.skip_value();
            if (!skipped) return refusal(std::move(skipped).error());
            if (counts && held.empty()) early_payload = *skipped;
        }
        if (counts) held.push_back(std::move(member));
    }
    if (held.size() >= 2 && !held[0].is_tag && held[1].kind) {
        auto value = reader.read_skipped(early_payload, payload.shape(*held[1].kind));
        if (!value) return refusal(std::move(value).error());
        held[0].value = *value;
    }
    if (!time) return refusal(reader.data_error(json::missing_field("time")));
    // Read in place: the payload is moved once, into the answer.
    platform::Expected<Wrapper, platform::http::JsonError> wrapper(Wrapper{*time, {}});
    if (auto event = read_event(std::span<const Held>(held.data(), held.size()), payload, wrapper->event); !event) {
        return refusal(reader.data_error(event.error().message));
    }
    if (auto end = reader.finish(); !end) return refusal(std::move(end).error());
    if (auto field = stored_text_with_nul(wrapper->event)) {
        return platform::unexpected(platform::http::JsonError{
            platform::http::JsonErrorKind::Data,
            std::string(*field) + ": a NUL character (\\u0000) cannot be stored"});
    }
    return wrapper;
}

}  // namespace tolvane_backend::api::data_interface

using namespace tolvane_backend::api::data_interface;

const json::RecordSpec json::Record<TrackInfo>::layout{"TrackInfo", kTrackInfoFields};
const json::RecordSpec json::Record<EventInfo>::layout{"EventInfo", kEventInfoFields};
const json::RecordSpec json::Record<EventStatusChange>::layout{"EventStatusChange", kStatusChangeFields};
