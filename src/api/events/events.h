// Event list, event details and standings, and the event view.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/api/endpoint.h"
#include "src/api/http/paginated_result.h"
#include "db/src/entity/events.h"
#include "db/src/entity/laps.h"
#include "db/src/entity/tracks.h"
#include "src/shared_types/enums.h"
#include "src/shared_types/pagination.h"
#include "src/shared_types/records.h"

namespace tolvane_backend::api::events {

// GET /api/v2/events: optional filters and the page request.
struct EventQuery {
    std::optional<std::int16_t> season;
    std::optional<std::int16_t> driver;
    std::optional<std::int16_t> track;
    shared_types::Pagination pagination;
    static const platform::http::QueryFields<EventQuery>& fields();
};

// GET /api/v3/event and /api/v4/event: one event by id.
struct SingleEventQuery {
    std::int64_t id = 0;
    static const platform::http::QueryFields<SingleEventQuery>& fields();
};

// A driver id and the points earned; written [driver, points].
using Standing = std::pair<std::int16_t, std::int16_t>;

// An events row with its standings, best first: the row's keys, then "standings".
struct EventExtended {
    tolvane_db::entity::events::Model event;
    std::vector<Standing> standings;
};

// The best records an event view shows, each list in the order read.
struct BestContainer {
    std::vector<shared_types::BestData> track;   // "Track": the track's records
    std::vector<shared_types::BestData> event;   // "Event": this event's Track and Event records
    std::vector<shared_types::BestData> driver;  // "Driver": this event's records of its drivers
};

// Everything the page of one event shows.
struct EventInformation {
    std::int64_t id = 0;
    std::string title;
    shared_types::EventType type;
    tolvane_db::entity::tracks::Model track;
    std::vector<shared_types::DriverInformation> drivers;  // most points first
    std::optional<std::int16_t> season;
    std::vector<tolvane_db::entity::laps::Model> laps;
    BestContainer bests;
};

// The events row's keys, then "standings".
template <class Fields>
void json_fields(Fields& field, const EventExtended& v) {
    tolvane_db::entity::events::json_fields(field, v.event);
    field("standings", v.standings);
}
template <class Fields>
void json_fields(Fields& field, const BestContainer& v) {
    field("Track", v.track);
    field("Event", v.event);
    field("Driver", v.driver);
}
template <class Fields>
void json_fields(Fields& field, const EventInformation& v) {
    field("id", v.id);
    field("title", v.title);
    field("type", v.type);
    field("track", v.track);
    field("drivers", v.drivers);
    field("season", v.season);
    field("laps", v.laps);
    field("bests", v.bests);
}
void to_json(Json& j, const EventExtended& v);
void to_json(Json& j, const BestContainer& v);
void to_json(Json& j, const EventInformation& v);

// The standings of `event`: one per entry of its driver list (a driver listed
// twice stands twice), most points first, equal points in list order.
boost::asio::awaitable<std::vector<Standing>> event_standings(platform::pg::Pool& db,
                                                              const tolvane_db::entity::events::Model& event);

// GET /api/v2/events: one page of events, newest first.
boost::asio::awaitable<http::PaginatedResult<tolvane_db::entity::events::Model>> get_event(const AppState& state,
                                                                                         const EventQuery& query);

// GET /api/v3/event: the event with its standings, or null.
boost::asio::awaitable<std::optional<EventExtended>> get_event_v3(const AppState& state,
                                                                  const SingleEventQuery& query);

// GET /api/v3/event/{id}/standings: the standings, or null when there is no such event.
boost::asio::awaitable<std::optional<std::vector<Standing>>> get_event_standings(const AppState& state,
                                                                                 const std::int64_t& id);

// GET /api/v4/event: the event view, or the status and text of what is missing.
boost::asio::awaitable<Answer<EventInformation>> get_event_v4(const AppState& state, const SingleEventQuery& query);

// This module's part of the route table, in table order.
std::vector<Route> routes(const AppState& state);

}  // namespace tolvane_backend::api::events
