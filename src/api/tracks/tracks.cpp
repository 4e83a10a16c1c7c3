#include "api/tracks/tracks.h"

namespace tolvane_backend::api::tracks {

namespace http = platform::http;

const http::QueryFields<TrackQuery>& TrackQuery::fields() {
    static const auto f = http::query_fields<TrackQuery>(http::required("track", &TrackQuery::track));
    return f;
}

std::vector<Route> routes(const AppState&) { return {}; }

}  // namespace tolvane_backend::api::tracks
