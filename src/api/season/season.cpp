/*
 * Answers requests for one season and for its standings, which are worked out from laps on each
 * call. The season id is settled first, then one query fetches the laps of that season's events,
 * and a plain function without database access turns them into points and ranks. The driver filter
 * runs last, so it cannot change a rank. A failed read is logged as a warning and gives an empty
 * result, so callers cannot tell it from missing data.
 */
#include "src/api/season/season.h"

#include "src/api/season/openapi.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <set>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "db/src/crud.h"
#include "db/src/row_map.h"
#include "src/diagnostics.h"
#include "db/src/entity/events.h"
#include "src/shared_types/points.h"

namespace tolvane_backend::api::season {

namespace http = platform::http;
namespace asio = boost::asio;
namespace laps = tolvane_db::entity::laps;
namespace seasons = tolvane_db::entity::seasons;

// The field table is a function-local static: built on the first call, with initialisation that is
// thread-safe in C++, and valid for the rest of the program, so returning a reference is sound.
const http::QueryFields<SeasonQuery>& SeasonQuery::fields() {
    static const auto f = http::query_fields<SeasonQuery>(http::optional("id", &SeasonQuery::id));
    return f;
}

const http::QueryFields<SeasonStandingQuery>& SeasonStandingQuery::fields() {
    // `driver` is an optional list, so "not given" stays distinct from a list of ids;
    // get_standings reads an unset list as no filter.
    static const auto f =
        http::query_fields<SeasonStandingQuery>(http::optional("id", &SeasonStandingQuery::id),
                                                http::optional_list("driver", &SeasonStandingQuery::driver));
    return f;
}

void to_json(Json& j, const DriverSeasonStanding& s) {
    j = Json::object();
    j["driver"] = s.driver;
    // The key is written even without a rank, as null, so the object has the same four keys for
    // every driver.
    j["rank"] = s.rank ? Json(*s.rank) : Json(nullptr);
    j["points"] = s.points;
    j["races"] = s.races;
}

namespace {

// The nearest value of T.
template <class T>
T clamped(std::int64_t v) {
    // The explicit std::int64_t argument widens both limits of T, so the comparison happens before
    // the narrowing cast. For std::int8_t, 200 becomes 127 instead of wrapping to a negative
    // number.
    return static_cast<T>(std::clamp<std::int64_t>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// A lap of a season's event as the standings read it, with its season.
struct SeasonLapRow {
    // Filled from the alias "lap_season" that read_season_laps gives to the event's season_id. The
    // names in `fields` and the column names of that query have to change together.
    std::optional<std::int16_t> lap_season;
    std::int64_t event_id = 0;
    std::int16_t driver_id = 0;
    std::int32_t total_time = 0;
    static constexpr auto fields = std::tuple{
        tolvane_db::field("lap_season", &SeasonLapRow::lap_season),
        tolvane_db::field("event_id", &SeasonLapRow::event_id),
        tolvane_db::field("driver_id", &SeasonLapRow::driver_id),
        tolvane_db::field("total_time", &SeasonLapRow::total_time)};
};

// Every lap of the given seasons' events, by season.
asio::awaitable<tolvane_db::Result<std::map<std::int16_t, std::vector<SeasonLap>>>> read_season_laps(
    platform::pg::Pool& db, const std::vector<std::int16_t>& season_ids) {
    // A lap row knows only its event, so the join supplies the season. The ids are bound as one
    // array, which keeps the text the same for any number of seasons and lets it be built once. No
    // order is requested, because standings_from_laps groups the laps itself.
    static const std::string sql = "SELECT " + tolvane_db::select_columns<laps::Entity>("l") +
                                   R"(, "e"."season_id" AS "lap_season" FROM "laps" AS "l")"
                                   R"( JOIN "events" AS "e" ON "e"."id" = "l"."event_id")"
                                   R"( WHERE "e"."season_id" = ANY($1))";
    platform::pg::Params params{season_ids};
    auto rows = co_await db.query(sql, params);
    if (!rows) co_return platform::unexpected(std::move(rows).error());
    // Only the columns the standings need are read: a season's laps are many.
    auto read = tolvane_db::read_records<SeasonLapRow>(*rows);
    if (!read) co_return platform::unexpected(std::move(read).error());
    std::map<std::int16_t, std::vector<SeasonLap>> out;
    for (const auto& row : *read) {
        if (!row.lap_season) continue;  // cannot happen: the condition needs a season
        out[*row.lap_season].push_back(SeasonLap{row.event_id, row.driver_id, row.total_time});
    }
    co_return out;
}

}  // namespace

SeasonStandings standings_from_laps(std::span<const SeasonLap> laps) {
    // Each event's laps, every driver's, in the order given. Laps come
    // grouped by event, so the last event's list is kept at hand.
    std::map<std::int64_t, std::vector<const SeasonLap*>> by_event;
    // The kept pointer survives later insertions, since std::map does not move its elements.
    std::vector<const SeasonLap*>* current = nullptr;
    std::int64_t current_event = 0;
    for (const auto& lap : laps) {
        // The null test covers the first lap: current_event starts at 0, so an event with id 0
        // would otherwise match and dereference a null pointer. Grouped input only saves lookups.
        // With events 5, 5, 7, 5 the map is searched for the first, third and fourth lap, and the
        // last one still joins event 5's list.
        if (!current || lap.event_id != current_event) {
            current = &by_event[lap.event_id];
            current_event = lap.event_id;
        }
        current->push_back(&lap);
    }

    struct Tally {
        std::int64_t points = 0;
        std::vector<std::int64_t> races;
    };
    // Keyed by driver across all events, while points are awarded within one event at a time. The
    // sums are 64-bit so that they are compared for ranking before any narrowing.
    std::map<std::int16_t, Tally> tallies;
    for (const auto& [event, event_laps] : by_event) {
        // The lists hold pointers into `laps`, and the lambda hands out the lap behind each one
        // without copying it. The span's data must therefore stay alive until this loop ends.
        for (const auto& [driver, points] : shared_types::event_points_by(event_laps, [](const SeasonLap* lap) -> const SeasonLap& { return *lap; })) {
            auto& tally = tallies[driver];
            tally.points += points;
            tally.races.push_back(event);  // events come in ascending order
        }
    }

    // Dense ranking: a driver's rank is the place of the driver's total among
    // the distinct totals, highest first.
    std::vector<std::int64_t> totals;
    totals.reserve(tallies.size());
    for (const auto& [driver, tally] : tallies) totals.push_back(tally.points);
    std::sort(totals.begin(), totals.end(), std::greater<>());
    // std::unique removes only neighbouring duplicates, so it depends on the sort above. Totals
    // 50, 30, 50 become 50, 50, 30 and then 50, 30.
    totals.erase(std::unique(totals.begin(), totals.end()), totals.end());

    SeasonStandings out;
    for (auto& [driver, tally] : tallies) {
        // The search needs the same descending comparator as the sort. Each tally's total is in
        // the list, so the search finds it, and its zero-based index plus one is the rank: totals
        // 50, 50, 30 give ranks 1, 1, 2.
        const auto place = std::lower_bound(totals.begin(), totals.end(), tally.points, std::greater<>()) -
                           totals.begin();
        // Clamping comes after ranking, so drivers with 40000 and 35000 points both show 32767 but
        // keep ranks 1 and 2. The race list can be moved out because the tallies are not read
        // again.
        out.emplace(driver, DriverSeasonStanding{
                                .driver = driver,
                                .rank = clamped<std::int8_t>(place + 1),
                                .points = clamped<std::int16_t>(tally.points),
                                .races = std::move(tally.races),
                            });
    }
    return out;
}

asio::awaitable<std::map<std::int16_t, SeasonStandings>> calculate_seasons_standings(
    const AppState& state, std::vector<std::int16_t> season_ids) {
    std::map<std::int16_t, SeasonStandings> out;
    // Indexing creates an empty entry for each requested season up front. Seasons without laps and
    // the failure path below thus still return an entry, and a repeated id simply collapses into
    // one.
    for (const auto id : season_ids) out[id];
    // With nothing asked for, the database is not contacted.
    if (season_ids.empty()) co_return out;
    auto laps = co_await read_season_laps(*state.db, season_ids);
    if (!laps) {
        diagnostics::warning(fmt::format("Error reading the laps of seasons {} from database: {}",
                                         fmt::join(season_ids, ", "), laps.error().message));
        co_return out;
    }
    for (const auto& [id, season_laps] : *laps) out[id] = standings_from_laps(season_laps);
    co_return out;
}

asio::awaitable<SeasonStandings> calculate_season_standings(const AppState& state, std::int16_t season) {
    std::vector<std::int16_t> ids{season};
    auto all = co_await calculate_seasons_standings(state, std::move(ids));
    // The entry exists even after a failed read, because calculate_seasons_standings creates it
    // before querying. The map is local, so its value can be moved out.
    co_return std::move(all[season]);
}

namespace {

// The season with the highest id (not the latest start).
asio::awaitable<tolvane_db::Result<std::optional<seasons::Model>>> latest_season(platform::pg::Pool& db) {
    platform::pg::Params none;
    co_return co_await tolvane_db::select_one<seasons::Entity>(db, R"(ORDER BY "id" DESC LIMIT 1)", none);
}

}  // namespace

asio::awaitable<std::optional<seasons::Model>> get_season(const AppState& state, const SeasonQuery& query) {
    tolvane_db::Result<std::optional<seasons::Model>> season;
    // Tests whether an id was given, not its value: an id of 0 is looked up like any other and
    // does not fall back to the latest season.
    if (query.id) {
        season = co_await tolvane_db::find_by_id<seasons::Entity>(*state.db, *query.id);
    } else {
        season = co_await latest_season(*state.db);
    }
    if (!season) {
        diagnostics::warning(fmt::format("Error reading a season from database: {}", season.error().message));
        co_return std::nullopt;
    }
    co_return std::move(*season);
}

asio::awaitable<std::vector<DriverSeasonStanding>> get_standings(const AppState& state,
                                                                 const SeasonStandingQuery& query) {
    std::int16_t season_id = 0;
    if (query.id) {
        season_id = *query.id;  // used as given; an unknown season has no laps
    } else {
        auto latest = co_await latest_season(*state.db);
        if (!latest) {
            diagnostics::warning(
                fmt::format("Error reading the latest season from database: {}", latest.error().message));
            co_return std::vector<DriverSeasonStanding>{};
        }
        // The read succeeded but there is no season at all, so this is an empty answer without a
        // warning.
        if (!*latest) co_return std::vector<DriverSeasonStanding>{};
        season_id = (*latest)->id;
    }

    auto standings = co_await calculate_season_standings(state, season_id);

    // Ranks and points stay those among all of the season's drivers.
    std::optional<std::set<std::int16_t>> wanted;
    // A set drops repeated ids and makes the check per driver cheap. If the list is present but
    // empty, `wanted` is an empty set and no driver passes, unlike an absent list, which lets
    // everyone through.
    if (query.driver) wanted.emplace(query.driver->begin(), query.driver->end());
    std::vector<DriverSeasonStanding> out;
    // Walking the map gives ascending driver ids whatever order the query listed them in. Listed
    // drivers without a lap in the season have no entry and are left out.
    for (auto& [driver, standing] : standings) {
        if (!wanted || wanted->contains(driver)) out.push_back(std::move(standing));
    }
    co_return out;
}

std::vector<Route> routes(const AppState& state) {
    std::vector<Route> out;
    out.push_back(api::get("/api/v2/season", state, Query<SeasonQuery>{}, &get_season, document<__path_get_season>()));
    out.push_back(api::get("/api/v2/season/standings", state, FormQuery<SeasonStandingQuery>{}, &get_standings,
                           document<__path_get_standings>()));
    return out;
}

}  // namespace tolvane_backend::api::season
