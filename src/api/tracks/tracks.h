// Tracks with their events and seasons.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <vector>

#include "src/api/endpoint.h"
#include "db/src/entity/tracks.h"

namespace tolvane_backend::api::tracks {

// GET /api/v2/track: one track by id.
struct TrackQuery {
    std::int16_t track = 0;
    static const platform::http::QueryFields<TrackQuery>& fields();
};

// A track as the site shows it: the ids of the events run on it (highest
// first), the ids of the seasons those events belong to (each once,
// ascending), and the tracks row. JSON: "events", "seasons", then the row's
// keys in the same object.
struct Track {
    std::vector<std::int64_t> events;
    std::vector<std::int16_t> seasons;
    tolvane_db::entity::tracks::Model track;

    bool operator==(const Track&) const = default;
};

void to_json(Json& j, const Track& t);

// The Track of one row. Never fails: when its events cannot be read, the
// lists are empty and the row is still answered.
boost::asio::awaitable<Track> get_track_meta(tolvane_db::entity::tracks::Model track, AppState state);

// GET /api/v2/track: the track, or 404 "Not Found".
boost::asio::awaitable<Answer<Track>> get_track(const AppState& state, const TrackQuery& query);

// GET /api/v2/tracks: every track, highest id first; [] when the read failed.
boost::asio::awaitable<std::vector<Track>> get_tracks(const AppState& state);

// This module's part of the route table, in table order.
std::vector<Route> routes(const AppState& state);

}  // namespace tolvane_backend::api::tracks
