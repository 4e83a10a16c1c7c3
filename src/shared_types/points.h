// The points rule of one event: drivers are ranked by their laps and earn
// points by place.
#pragma once

#include <array>
#include <cstdint>
#include <span>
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

}  // namespace tolvane_backend::shared_types
