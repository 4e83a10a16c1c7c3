#include "src/shared_types/points.h"

#include <algorithm>
#include <unordered_map>

namespace tolvane_backend::shared_types {

namespace {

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

std::int16_t points_at(std::size_t place_index) {
    return place_index < EVENT_POINTS.size() ? EVENT_POINTS[place_index] : 0;
}

template <class Laps, class Get>
std::int16_t evaluate(const Laps& laps, std::int16_t driver, Get get) {
    const auto tallies = tally(laps, get);
    const auto own = tallies.find(driver);
    if (own == tallies.end()) return 0;
    // The place is one more than the number of drivers ranked ahead.
    const auto ahead = std::count_if(tallies.begin(), tallies.end(),
                                     [&](const auto& t) { return t.second.ranks_before(own->second); });
    return points_at(static_cast<std::size_t>(ahead));
}

}  // namespace

std::int16_t evaluate_event_points(std::span<const tolvane_db::entity::laps::Model> laps, std::int16_t driver) {
    return evaluate(laps, driver, [](const auto& lap) -> const auto& { return lap; });
}

std::int16_t evaluate_event_points(std::span<const tolvane_db::entity::laps::Model* const> laps,
                                   std::int16_t driver) {
    return evaluate(laps, driver, [](const auto* lap) -> const auto& { return *lap; });
}

namespace {

template <class Laps, class Get>
std::vector<DriverPoints> evaluate_all(const Laps& laps, Get get) {
    const auto tallies = tally(laps, get);
    std::vector<DriverLapTally> ranked;
    ranked.reserve(tallies.size());
    for (const auto& [driver, t] : tallies) ranked.push_back(t);
    // The order is strict and total: a driver's index is the number of drivers ranked ahead.
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.ranks_before(b); });
    std::vector<DriverPoints> out;
    out.reserve(ranked.size());
    for (std::size_t i = 0; i < ranked.size(); ++i) out.push_back({ranked[i].driver, points_at(i)});
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.driver < b.driver; });
    return out;
}

}  // namespace

std::vector<DriverPoints> evaluate_event_points_all(std::span<const tolvane_db::entity::laps::Model> laps) {
    return evaluate_all(laps, [](const auto& lap) -> const auto& { return lap; });
}

std::vector<DriverPoints> evaluate_event_points_all(std::span<const tolvane_db::entity::laps::Model* const> laps) {
    return evaluate_all(laps, [](const auto* lap) -> const auto& { return *lap; });
}

std::int16_t points_of(std::span<const DriverPoints> all, std::int16_t driver) {
    const auto it = std::lower_bound(all.begin(), all.end(), driver,
                                     [](const DriverPoints& p, std::int16_t d) { return p.driver < d; });
    return it != all.end() && it->driver == driver ? it->points : 0;
}

}  // namespace tolvane_backend::shared_types
