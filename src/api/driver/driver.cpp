#include "src/api/driver/driver.h"

#include "src/api/driver/openapi.h"

#include <set>
#include <string_view>

#include <fmt/format.h>

#include "db/src/crud.h"
#include "src/diagnostics.h"
#include "db/src/entity/events.h"
#include "db/src/entity/laps.h"

namespace tolvane_backend::api::driver {

namespace http = platform::http;
namespace asio = boost::asio;
namespace entity = tolvane_db::entity;

const http::QueryFields<DriverStatsQuery>& DriverStatsQuery::fields() {
    static const auto f = http::query_fields<DriverStatsQuery>(http::required("id", &DriverStatsQuery::id));
    return f;
}

void to_json(Json& j, const DriverSeasonWrapper& w) {
    j = Json::object();
    j["season"] = w.season;
    Json standing = w.standing;  // its keys follow at the same level
    for (auto it = standing.begin(); it != standing.end(); ++it) j[it.key()] = std::move(it.value());
}

void to_json(Json& j, const DriverStats& s) {
    j = Json::object();
    j["info"] = s.info;
    j["seasons"] = s.seasons;
    j["cars"] = s.cars;
    j["lap_counts"] = s.lap_counts;
    j["averages"] = s.averages;
}

namespace {

// The rows read, or none when the read failed (reported as a warning).
template <class T>
std::vector<T> rows_or_none(tolvane_db::Result<std::vector<T>> rows, std::string_view what) {
    if (rows) return std::move(*rows);
    diagnostics::warning(fmt::format("Error reading {} from database: {}", what, rows.error().message));
    return {};
}

}  // namespace

asio::awaitable<std::vector<entity::drivers::Model>> get_all(const AppState& state) {
    platform::pg::Params none;
    auto rows = co_await tolvane_db::select_all<entity::drivers::Entity>(*state.db, R"(ORDER BY "id")", none);
    co_return rows_or_none(std::move(rows), "the drivers");
}

asio::awaitable<Answer<DriverStats>> get_driver_stats(const AppState& state, const DriverStatsQuery& query) {
    auto& db = *state.db;
    const std::int16_t id = query.id;

    auto found = co_await tolvane_db::find_by_id<entity::drivers::Entity>(db, id);
    if (!found) {
        diagnostics::warning(fmt::format("Error reading driver {} from database: {}", id, found.error().message));
        co_return refuse(404, "Driver not found");
    }
    if (!*found) co_return refuse(404, "Driver not found");
    DriverStats stats;
    stats.info = std::move(**found);

    platform::pg::Params by_driver{id};

    // The events whose driver list names the driver.
    auto event_rows = co_await tolvane_db::select_all<entity::events::Entity>(
        db, R"(WHERE "driver_ids" && ARRAY[$1::smallint] ORDER BY "id")", by_driver);
    const auto events = rows_or_none(std::move(event_rows), fmt::format("the events of driver {}", id));

    // The driver's standing in each season of those events, from one read
    // of all of those seasons' laps.
    std::set<std::int16_t> season_set;
    for (const auto& e : events) {
        if (e.season_id) season_set.insert(*e.season_id);
    }
    std::vector<std::int16_t> season_ids(season_set.begin(), season_set.end());
    auto standings = co_await season::calculate_seasons_standings(state, std::move(season_ids));
    for (auto& [season_id, table] : standings) {
        const auto own = table.find(id);
        if (own != table.end()) stats.seasons.push_back({season_id, std::move(own->second)});
    }

    // Every lap of the driver, also in events whose driver list misses the driver.
    auto lap_rows = co_await tolvane_db::select_all<entity::laps::Entity>(
        db, R"(WHERE "driver_id" = $1 ORDER BY "event_id", "lap")", by_driver);
    const auto laps = rows_or_none(std::move(lap_rows), fmt::format("the laps of driver {}", id));

    // Each car the driver has a driver_car row for, once; a car without a
    // cars row is left out.
    auto car_rows = co_await tolvane_db::select_all<entity::cars::Entity>(
        db, R"(WHERE "id" IN (SELECT "car" FROM "driver_car" WHERE "driver" = $1) ORDER BY "id")", by_driver);
    stats.cars = rows_or_none(std::move(car_rows), fmt::format("the cars of driver {}", id));

    auto lap_stats = co_await calculate_driver_lap_stats(db, id, events, laps, stats.cars);
    stats.lap_counts = std::move(lap_stats.lap_counts);
    stats.averages = std::move(lap_stats.averages);
    co_return stats;
}

std::vector<Route> routes(const AppState& state) {
    std::vector<Route> out;
    out.push_back(api::get("/api/v2/drivers", state, NoInput{}, &get_all, document<__path_get_all>()));
    out.push_back(api::get("/api/v2/driver", state, Query<DriverStatsQuery>{}, &get_driver_stats, document<__path_get_driver_stats>()));
    return out;
}

}  // namespace tolvane_backend::api::driver
