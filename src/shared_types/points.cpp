/*
 * Turns the laps of one event into points, for one driver or for all drivers at once. Both routes
 * sum the laps per driver with detail::tally and apply the same ranking; the overloads differ only
 * in how a lap is reached from a list entry. Each single-driver call tallies all the laps again,
 * so for several drivers of one event build the full list once and look them up with points_of.
 */
#include "src/shared_types/points.h"

namespace tolvane_backend::shared_types {

namespace {

template <class Laps, class Get>
std::int16_t evaluate(const Laps& laps, std::int16_t driver, Get get) {
    const auto tallies = detail::tally(laps, get);
    const auto own = tallies.find(driver);
    if (own == tallies.end()) return 0;
    // The place is one more than the number of drivers ranked ahead.
    const auto ahead = std::count_if(tallies.begin(), tallies.end(),
                                     [&](const auto& t) { return t.second.ranks_before(own->second); });
    // Two drivers ahead give index 2, the third place, and so 15 points.
    return detail::points_at(static_cast<std::size_t>(ahead));
}

const auto by_value = [](const auto& lap) -> const auto& { return lap; };
// Dereferences without a check, so the list must hold no null pointers.
const auto by_pointer = [](const auto* lap) -> const auto& { return *lap; };

}  // namespace

std::int16_t evaluate_event_points(std::span<const tolvane_db::entity::laps::Model> laps, std::int16_t driver) {
    return evaluate(laps, driver, by_value);
}

std::int16_t evaluate_event_points(std::span<const tolvane_db::entity::laps::Model* const> laps,
                                   std::int16_t driver) {
    return evaluate(laps, driver, by_pointer);
}

std::vector<DriverPoints> evaluate_event_points_all(std::span<const tolvane_db::entity::laps::Model> laps) {
    return event_points_by(laps, by_value);
}

std::vector<DriverPoints> evaluate_event_points_all(std::span<const tolvane_db::entity::laps::Model* const> laps) {
    return event_points_by(laps, by_pointer);
}

std::int16_t points_of(std::span<const DriverPoints> all, std::int16_t driver) {
    // The binary search needs the list ascending by driver id, as evaluate_event_points_all leaves
    // it; in another order a driver who is present can be missed and get 0.
    const auto it = std::lower_bound(all.begin(), all.end(), driver,
                                     [](const DriverPoints& p, std::int16_t d) { return p.driver < d; });
    return it != all.end() && it->driver == driver ? it->points : 0;
}

}  // namespace tolvane_backend::shared_types
