// The TV view of the running event.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <vector>

#include "src/api/endpoint.h"
#include "db/src/entity/events.h"
#include "db/src/entity/laps.h"
#include "db/src/entity/tracks.h"
#include "src/shared_types/records.h"

namespace tolvane_backend::api::tv {

// Everything the TV screen shows, copied out for one request. JSON keys in
// field order.
struct TvData {
    tolvane_db::entity::tracks::Model track;
    std::vector<shared_types::DriverInformation> drivers;
    tolvane_db::entity::events::Model event;
    shared_types::CompactEventState event_state;
    std::vector<tolvane_db::entity::laps::Model> laps;

    bool operator==(const TvData&) const = default;
};

template <class Fields>
void json_fields(Fields& field, const TvData& v) {
    field("track", v.track);
    field("drivers", v.drivers);
    field("event", v.event);
    field("event_state", v.event_state);
    field("laps", v.laps);
}
void to_json(Json& j, const TvData& v);

// GET /api/v2/tv_data: the current track, the drivers of the current event
// with their cars, the event, its state and its laps. 400 when the current
// track has no row; 500 when the track, drivers or car assignments cannot be read.
boost::asio::awaitable<Answer<TvData>> tv_data(const AppState& state);

// This module's part of the route table, in table order.
std::vector<Route> routes(const AppState& state);

}  // namespace tolvane_backend::api::tv
