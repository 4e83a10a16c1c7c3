/*
 * Builds the JSON trees of the records shown to browsers. Records with a json_fields list go
 * through object_tree, while the counts, averages and tagged choices are put together here key by
 * key. A tagged choice starts from tagged(), adds the keys of its variant and ends with the shared
 * content at the same level. Keys come out in the order they are assigned, so moving an assignment
 * changes the output.
 */
#include "src/shared_types/records.h"

#include <type_traits>

namespace tolvane_backend::shared_types {

namespace {

template <class T>
Json or_null(const std::optional<T>& v) {
    // Both branches must be Json for the conditional to have one type. An empty value thus becomes
    // an explicit null.
    return v ? Json(*v) : Json(nullptr);
}

// A tagged choice: the key "type" comes first, the variant's keys follow.
Json tagged(std::string_view tag) {
    Json j = Json::object();
    j["type"] = std::string(tag);
    return j;
}

// Adds to the object it is given and does not reset it, so the tag and variant keys written before
// stay in front of the counts.
void put_counts(Json& j, const LapCount& c) {
    j["total"] = c.total;
    j["practice"] = c.practice;
    j["race"] = c.race;
    j["qualifying"] = c.qualifying;
}

}  // namespace

void to_json(Json& j, const CompactEventState& v) { j = platform::json::object_tree(v); }

void to_json(Json& j, const DriverInformation& v) { j = platform::json::object_tree(v); }

// Only the speed is converted, the other fields are taken over as they are. A field added to
// BestData but not listed here would keep its default value.
BestData BestData::from(const tolvane_db::entity::best_records::Model& row) {
    return BestData{
        .track = row.track,
        .event = row.event,
        .speed = SpeedCategory::from(row.speed),
        .driver = row.driver,
        .sector = row.sector,
        .lap = row.lap,
        .time = row.time,
        .car = row.car,
        .record_type = row.record_type,
    };
}

void to_json(Json& j, const BestData& v) { j = platform::json::object_tree(v); }

void to_json(Json& j, const LapCount& v) {
    j = Json::object();
    put_counts(j, v);
}

void to_json(Json& j, const LapCountType& v) {
    using T = LapCountType;
    std::visit(
        [&j](const auto& x) {
            using V = std::decay_t<decltype(x)>;
            // The choice is made at compile time for each alternative. The static_assert in the
            // last branch stops the build when an alternative is added without a branch of its
            // own, which would otherwise be treated as a car.
            if constexpr (std::is_same_v<V, T::Overall>) {
                j = tagged("overall");
            } else if constexpr (std::is_same_v<V, T::Track>) {
                j = tagged("track");
                j["track"] = x.track;
            } else if constexpr (std::is_same_v<V, T::TrackCategory>) {
                j = tagged("track_category");
                j["track"] = x.track;
                j["category"] = x.category;
            } else if constexpr (std::is_same_v<V, T::Category>) {
                j = tagged("category");
                j["category"] = x.category;
            } else {
                static_assert(std::is_same_v<V, T::Car>);
                j = tagged("car");
                j["car"] = x.car;
            }
            // Runs for each alternative after its own keys: track 3 with 10 laps gives type, track
            // 3, total 10, then practice, race and qualifying.
            put_counts(j, x.count);
        },
        v.value);
}

void to_json(Json& j, const AverageData& v) {
    j = Json::object();
    j["average"] = v.average;
    j["median"] = v.median;
    j["best"] = v.best;
}

void to_json(Json& j, const AverageType& v) {
    using T = AverageType;
    std::visit(
        [&j](const auto& x) {
            using V = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<V, T::Overall>) {
                j = tagged("overall");
            } else if constexpr (std::is_same_v<V, T::Category>) {
                j = tagged("category");
                j["category"] = x.category;
            } else if constexpr (std::is_same_v<V, T::Event>) {
                j = tagged("event");
                j["event"] = x.event;
            } else {
                static_assert(std::is_same_v<V, T::Car>);
                j = tagged("car");
                j["car"] = x.car;
            }
            // An empty slot is written as null and not left out, so the array keeps four entries
            // and the index still tells the sector: with whole-lap times only, it is one object
            // followed by three nulls.
            Json slots = Json::array();
            for (const auto& s : x.data) slots.push_back(or_null(s));
            j["data"] = std::move(slots);
        },
        v.value);
}

}  // namespace tolvane_backend::shared_types
