/*
 * Serves one track or all tracks, each with the ids of its events and their seasons. Both routes
 * read the track rows first and then pass them to with_events, which fetches the events for the
 * whole batch and distributes them by track id. Failure to read the rows ends in a 404 or an empty
 * list, while failure to read the events only leaves those lists empty.
 */
#include "src/api/tracks/tracks.h"

#include "src/api/tracks/openapi.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>

#include "db/src/crud.h"
#include "src/diagnostics.h"
#include "db/src/row_map.h"

namespace tolvane_backend::api::tracks {

namespace http = platform::http;
using tolvane_db::entity::tracks::Entity;
using tolvane_db::entity::tracks::Model;

const http::QueryFields<TrackQuery>& TrackQuery::fields() {
    static const auto f = http::query_fields<TrackQuery>(http::required("track", &TrackQuery::track));
    return f;
}

void to_json(Json& j, const Track& t) {
    j = Json::object();
    j["events"] = t.events;
    j["seasons"] = t.seasons;
    const Json row = tolvane_db::entity::tracks::to_json(t.track);
    // The row is flattened into the same object. Its keys are written last, so a column named
    // "events" or "seasons" would replace the list above.
    for (const auto& [key, value] : row.items()) j[key] = value;
}

namespace {

struct TrackEvent {
    std::int16_t track_id = 0;
    std::int64_t id = 0;
    // Optional because an event may have no season; such an event is still listed under its track
    // but adds no season.
    std::optional<std::int16_t> season_id;
    static constexpr auto fields = std::tuple{tolvane_db::field("track_id", &TrackEvent::track_id),
                                              tolvane_db::field("id", &TrackEvent::id),
                                              tolvane_db::field("season_id", &TrackEvent::season_id)};
};

// The Tracks of the rows, in the rows' order, from one events query for all
// of them: a list of tracks costs two round trips, not one per track.
asio::awaitable<std::vector<Track>> with_events(platform::pg::Pool& db, std::vector<Model> rows) {
    std::vector<Track> out;
    out.reserve(rows.size());
    std::vector<std::int16_t> ids;
    std::unordered_map<std::int16_t, std::size_t> position;
    for (auto& row : rows) {
        ids.push_back(row.id);
        // Records the index the row is about to get, so it must run before the push_back. The id
        // is also read before the row is moved away.
        position.emplace(row.id, out.size());
        out.push_back(Track{{}, {}, std::move(row)});
    }
    if (out.empty()) co_return out;

    const platform::pg::Params params{ids};
    auto events = co_await tolvane_db::query_records<TrackEvent>(
        db, "SELECT track_id, id, season_id FROM events WHERE track_id = ANY($1) ORDER BY id DESC", params);
    // The tracks are already complete apart from their lists, so they are returned as they are
    // instead of being dropped.
    if (!events) {
        diagnostics::warning(
            fmt::format("Unable to retrieve the events of tracks from database: {}", events.error().message));
        co_return out;
    }
    for (const auto& event : *events) {
        const auto found = position.find(event.track_id);
        if (found == position.end()) continue;
        auto& track = out[found->second];
        // The query's descending order carries over: appending in arrival order leaves each
        // track's events highest first, even when rows of different tracks alternate.
        track.events.push_back(event.id);
        if (event.season_id) track.seasons.push_back(*event.season_id);
    }
    // Several events can share a season, and they arrive in event order. Seasons 3, 1, 3 are
    // sorted to 1, 3, 3 and reduced to 1, 3.
    for (auto& track : out) {
        std::sort(track.seasons.begin(), track.seasons.end());
        track.seasons.erase(std::unique(track.seasons.begin(), track.seasons.end()), track.seasons.end());
    }
    co_return out;
}

}  // namespace

// Both parameters are taken by value, so the coroutine frame owns them while it is suspended. One
// row in gives exactly one Track out, also on failure, so front() is valid.
asio::awaitable<Track> get_track_meta(Model track, AppState state) {
    std::vector<Model> rows;
    rows.push_back(std::move(track));
    auto tracks = co_await with_events(*state.db, std::move(rows));
    co_return std::move(tracks.front());
}

asio::awaitable<Answer<Track>> get_track(const AppState& state, const TrackQuery& query) {
    const platform::pg::Params params{query.track};
    auto row = co_await tolvane_db::select_one<Entity>(*state.db, R"(WHERE "id" = $1 LIMIT 1)", params);
    if (!row) {
        diagnostics::warning(
            fmt::format("Unable to retrieve track {} from database: {}", query.track, row.error().message));
        co_return refuse(404, "Not Found");
    }
    // `row` has two layers: the outer one says whether the read worked, the inner one whether a
    // row was found. Both cases answer 404, but only a failed read logs a warning.
    if (!*row) co_return refuse(404, "Not Found");
    co_return co_await get_track_meta(std::move(**row), state);
}

asio::awaitable<std::vector<Track>> get_tracks(const AppState& state) {
    const platform::pg::Params none;
    auto rows = co_await tolvane_db::select_all<Entity>(*state.db, R"(ORDER BY "id" DESC)", none);
    if (!rows) {
        diagnostics::warning(fmt::format("Unable to retrieve tracks from database: {}", rows.error().message));
        co_return std::vector<Track>{};
    }
    co_return co_await with_events(*state.db, std::move(*rows));
}

// __path_get_tracks has no `schemas` of its own, so the second route also names __path_get_track.
std::vector<Route> routes(const AppState& state) {
    return {
        api::get("/api/v2/track", state, Query<TrackQuery>{}, &get_track, document<__path_get_track>()),
        api::get("/api/v2/tracks", state, NoInput{}, &get_tracks, document<__path_get_tracks, __path_get_track>()),
    };
}

}  // namespace tolvane_backend::api::tracks
