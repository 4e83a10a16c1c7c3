// Seasons and season standings.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "src/api/endpoint.h"
#include "db/src/entity/laps.h"
#include "db/src/entity/seasons.h"

namespace tolvane_backend::api::season {

// GET /api/v2/season: one season, or the latest.
struct SeasonQuery {
    std::optional<std::int16_t> id;
    static const platform::http::QueryFields<SeasonQuery>& fields();
};

// GET /api/v2/season/standings, read by the form reader: `driver` may repeat.
struct SeasonStandingQuery {
    std::optional<std::int16_t> id;
    std::optional<std::vector<std::int16_t>> driver;
    static const platform::http::QueryFields<SeasonStandingQuery>& fields();
};

// One driver's standing in one season. Points and rank are worked out in
// wide integers and clamped to these fields' ranges, so a very long season
// shows the largest value the field holds, never a wrapped one.
struct DriverSeasonStanding {
    std::int16_t driver = 0;
    // Dense rank of the driver's points among the season's drivers, 1 for the most.
    std::optional<std::int8_t> rank;
    std::int16_t points = 0;
    // The season's events in which the driver has a lap, ascending.
    std::vector<std::int64_t> races;

    bool operator==(const DriverSeasonStanding&) const = default;
};

void to_json(Json& j, const DriverSeasonStanding& s);

// The standings of one season by driver id (ascending), one entry for each
// driver with a lap in an event of the season.
using SeasonStandings = std::map<std::int16_t, DriverSeasonStanding>;

// What the standings read of a lap.
struct SeasonLap {
    std::int64_t event_id = 0;
    std::int16_t driver_id = 0;
    std::int32_t total_time = 0;
};

// The standings computed from every lap of a season's events (every driver's).
SeasonStandings standings_from_laps(std::span<const SeasonLap> laps);

// The standings of season `season`; empty for a season without laps, an
// unknown season or a failed read (reported as a warning).
boost::asio::awaitable<SeasonStandings> calculate_season_standings(const AppState& state, std::int16_t season);

// The standings of several seasons from one read of their laps; every season
// asked for has an entry, empty as above.
boost::asio::awaitable<std::map<std::int16_t, SeasonStandings>> calculate_seasons_standings(
    const AppState& state, std::vector<std::int16_t> seasons);

// GET /api/v2/season: the season `id`, or the one with the highest id; null when none.
boost::asio::awaitable<std::optional<tolvane_db::entity::seasons::Model>> get_season(const AppState& state,
                                                                                     const SeasonQuery& query);

// GET /api/v2/season/standings: the standings of season `id` (default the
// latest), ascending by driver, kept to the drivers listed when `driver` is given.
boost::asio::awaitable<std::vector<DriverSeasonStanding>> get_standings(const AppState& state,
                                                                        const SeasonStandingQuery& query);

// This module's part of the route table, in table order.
std::vector<Route> routes(const AppState& state);

}  // namespace tolvane_backend::api::season
