// The points rule of one event: drivers are ranked by their laps and earn
// points by place.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "db/src/entity/laps.h"

namespace tolvane_backend::shared_types {

// Points by place, first to seventh; later places earn 0.
inline constexpr std::array<std::int16_t, 7> EVENT_POINTS = {25, 18, 15, 12, 10, 8, 0};

// The points `driver` earned among `laps` (all laps of one event, every
// driver's). Ranking: more laps first; on equal lap counts the smaller summed
// lap time first; on a full tie the smaller driver id first. Lap times are
// summed with wrapping 32-bit addition and laps counted in 16 bits (wrapping).
// A driver without laps earns 0. Only `driver_id` and `total_time` are read.
std::int16_t evaluate_event_points(std::span<const tolvane_db::entity::laps::Model> laps, std::int16_t driver);
std::int16_t evaluate_event_points(std::span<const tolvane_db::entity::laps::Model* const> laps,
                                   std::int16_t driver);

struct DriverPoints {
    std::int16_t driver = 0;
    std::int16_t points = 0;
};

// evaluate_event_points of every driver with laps among `laps`, by driver id
// ascending, in one pass over the laps.
std::vector<DriverPoints> evaluate_event_points_all(std::span<const tolvane_db::entity::laps::Model> laps);
std::vector<DriverPoints> evaluate_event_points_all(std::span<const tolvane_db::entity::laps::Model* const> laps);

// The points of `driver` in a list evaluate_event_points_all gave (0 when absent).
std::int16_t points_of(std::span<const DriverPoints> all, std::int16_t driver);

namespace detail {

struct DriverLapTally {
    std::int16_t driver = 0;
    std::int32_t time = 0;  // wrapping sum
    std::int16_t laps = 0;  // wrapping count

    void add(std::int32_t lap_time) {
        time = static_cast<std::int32_t>(static_cast<std::uint32_t>(time) + static_cast<std::uint32_t>(lap_time));
        laps = static_cast<std::int16_t>(static_cast<std::uint16_t>(laps) + 1u);
    }

    // A strict total order, so a place never depends on input order.
    bool ranks_before(const DriverLapTally& o) const {
        if (laps != o.laps) return laps > o.laps;
        if (time != o.time) return time < o.time;
        return driver < o.driver;
    }
};

// Every driver's laps and summed time among `laps`.
template <class Laps, class Get>
std::unordered_map<std::int16_t, DriverLapTally> tally(const Laps& laps, Get get) {
    std::unordered_map<std::int16_t, DriverLapTally> tallies;
    for (const auto& entry : laps) {
        const auto& lap = get(entry);
        auto it = tallies.try_emplace(lap.driver_id).first;
        it->second.driver = lap.driver_id;
        it->second.add(lap.total_time);
    }
    return tallies;
}

inline std::int16_t points_at(std::size_t place_index) {
    return place_index < EVENT_POINTS.size() ? EVENT_POINTS[place_index] : 0;
}

}  // namespace detail

// evaluate_event_points_all for any list whose entries give (through `get`)
// a lap with `driver_id` and `total_time`.
template <class Laps, class Get>
std::vector<DriverPoints> event_points_by(const Laps& laps, Get get) {
    const auto tallies = detail::tally(laps, get);
    std::vector<detail::DriverLapTally> ranked;
    ranked.reserve(tallies.size());
    for (const auto& [driver, t] : tallies) ranked.push_back(t);
    // The order is strict and total: a driver's index is the number of drivers ranked ahead.
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.ranks_before(b); });
    std::vector<DriverPoints> out;
    out.reserve(ranked.size());
    for (std::size_t i = 0; i < ranked.size(); ++i) out.push_back({ranked[i].driver, detail::points_at(i)});
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.driver < b.driver; });
    return out;
}

}  // namespace tolvane_backend::shared_types
