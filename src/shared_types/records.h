// Records sent to browsers as JSON, over HTTP and the live channel. Only
// written, never read. JSON forms: keys in field order, absent values as
// null, tagged choices with "type" first and the content at the same level.
// Written into nlohmann::ordered_json only, so the key order holds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "db/src/entity/best_records.h"
#include "db/src/entity/drivers.h"
#include "platform/json/writer.h"
#include "src/shared_types/enums.h"

namespace tolvane_backend::shared_types {

using Json = nlohmann::ordered_json;

// The state of the running event: when it was reached and its state word
// (an EventStatus display text such as "prepare_for_start").
struct CompactEventState {
    std::int64_t time = 0;
    std::string state;

    bool operator==(const CompactEventState&) const = default;
};

// A driver as shown for one event: the drivers row (flattened into the JSON
// object), the car driven, its speed category and the points earned, which
// only the event view fills.
struct DriverInformation {
    tolvane_db::entity::drivers::Model driver;
    std::int16_t car = 0;
    SpeedCategory category;
    std::optional<std::int16_t> points;

    bool operator==(const DriverInformation&) const = default;
};

// One best record as the API shows it; sector 0 is the whole lap.
struct BestData {
    std::int16_t track = 0;
    std::int64_t event = 0;
    SpeedCategory speed;
    std::int16_t driver = 0;
    std::int16_t sector = 0;
    std::int16_t lap = 0;
    std::int32_t time = 0;
    std::int16_t car = 0;
    tolvane_db::entity::sea_orm_active_enums::RecordType record_type;

    // Copies the row, with its speed setting turned into the category.
    static BestData from(const tolvane_db::entity::best_records::Model& row);

    bool operator==(const BestData&) const = default;
};

struct LapCount {
    std::uint32_t total = 0;
    std::uint32_t practice = 0;
    std::uint32_t race = 0;
    std::uint32_t qualifying = 0;

    bool operator==(const LapCount&) const = default;
};

// Lap counts of a driver, tagged by what they are counted over.
struct LapCountType {
    struct Overall {
        LapCount count;
        bool operator==(const Overall&) const = default;
    };
    struct Track {
        std::int16_t track = 0;
        LapCount count;
        bool operator==(const Track&) const = default;
    };
    struct TrackCategory {
        std::int16_t track = 0;
        SpeedCategory category;
        LapCount count;
        bool operator==(const TrackCategory&) const = default;
    };
    struct Category {
        SpeedCategory category;
        LapCount count;
        bool operator==(const Category&) const = default;
    };
    struct Car {
        std::int16_t car = 0;
        LapCount count;
        bool operator==(const Car&) const = default;
    };

    std::variant<Overall, Track, TrackCategory, Category, Car> value;

    bool operator==(const LapCountType&) const = default;
};

// Times in milliseconds.
struct AverageData {
    std::int32_t average = 0;
    std::int32_t median = 0;
    std::int32_t best = 0;

    bool operator==(const AverageData&) const = default;
};

// Slot 0: whole laps; slots 1 to 3: sectors 1 to 3. Empty when no times.
using AverageSlots = std::array<std::optional<AverageData>, 4>;

// Time statistics of a driver, tagged by what they are computed over.
struct AverageType {
    struct Overall {
        AverageSlots data;
        bool operator==(const Overall&) const = default;
    };
    struct Category {
        SpeedCategory category;
        AverageSlots data;
        bool operator==(const Category&) const = default;
    };
    struct Event {
        std::int64_t event = 0;
        AverageSlots data;
        bool operator==(const Event&) const = default;
    };
    struct Car {
        std::int16_t car = 0;
        AverageSlots data;
        bool operator==(const Car&) const = default;
    };

    std::variant<Overall, Category, Event, Car> value;

    bool operator==(const AverageType&) const = default;
};

// The JSON objects' keys and values (platform/json/writer.h); to_json builds
// the same objects as trees.
template <class Fields>
void json_fields(Fields& field, const CompactEventState& v) {
    field("time", v.time);
    field("state", v.state);
}

// The drivers row's keys, then the car, the category and the points.
template <class Fields>
void json_fields(Fields& field, const DriverInformation& v) {
    tolvane_db::entity::drivers::json_fields(field, v.driver);
    field("car", v.car);
    field("category", v.category);
    field("points", v.points);
}

template <class Fields>
void json_fields(Fields& field, const BestData& v) {
    field("track", v.track);
    field("event", v.event);
    field("speed", v.speed);
    field("driver", v.driver);
    field("sector", v.sector);
    field("lap", v.lap);
    field("time", v.time);
    field("car", v.car);
    field("record_type", v.record_type.json_text());
}

void to_json(Json& j, const CompactEventState& v);
void to_json(Json& j, const DriverInformation& v);
void to_json(Json& j, const BestData& v);
void to_json(Json& j, const LapCount& v);
void to_json(Json& j, const LapCountType& v);
void to_json(Json& j, const AverageData& v);
void to_json(Json& j, const AverageType& v);

}  // namespace tolvane_backend::shared_types
