#include "src/api/tv/tv.h"

#include "src/api/tv/openapi.h"

#include <algorithm>

#include <fmt/format.h>

#include "src/api/laps/laps.h"
#include "db/src/crud.h"
#include "src/diagnostics.h"
#include "db/src/entity/driver_car.h"
#include "db/src/entity/drivers.h"

namespace tolvane_backend::api::tv {

namespace entity = tolvane_db::entity;
using shared_types::DriverInformation;
using shared_types::SpeedCategory;

void to_json(Json& j, const TvData& v) {
    j = Json::object();
    j["track"] = entity::tracks::to_json(v.track);
    j["drivers"] = v.drivers;
    j["event"] = entity::events::to_json(v.event);
    j["event_state"] = v.event_state;
    j["laps"] = v.laps;
}

namespace {

// The driver as shown on the screen: the first assignment of the driver
// decides car and category; without one the car is -1.
DriverInformation with_car(entity::drivers::Model driver, const std::vector<entity::driver_car::Model>& cars) {
    const auto found =
        std::find_if(cars.begin(), cars.end(), [&](const auto& row) { return row.driver == driver.id; });
    DriverInformation info{std::move(driver), -1, SpeedCategory::Unknown, std::nullopt};
    if (found != cars.end()) {
        info.car = found->car;
        info.category = SpeedCategory::from(found->speed);
    }
    return info;
}

}  // namespace

asio::awaitable<Answer<TvData>> tv_data(const AppState& state) {
    // The answer's track is the current track, read once before anything else.
    const std::int16_t track_id = state.current_track->load();
    auto track = co_await tolvane_db::find_by_id<entity::tracks::Entity>(*state.db, track_id);
    if (!track) {
        diagnostics::warning(fmt::format("Unable to retrieve track {} from database: {}", track_id,
                                         track.error().message));
        co_return refuse(500, "Internal Error: Unable to retrieve track from database");
    }
    if (!*track) co_return refuse(400, "Bad Request: Track does not exist");

    // Copies only: no lock is held across a database call.
    auto event = state.current_event_copy();
    const std::vector<std::int16_t> driver_ids = event.driver_ids.value_or(std::vector<std::int16_t>{});

    const platform::pg::Params driver_params{driver_ids};
    auto drivers =
        co_await tolvane_db::select_all<entity::drivers::Entity>(*state.db, R"(WHERE "id" = ANY($1))", driver_params);
    if (!drivers) {
        diagnostics::warning(fmt::format("Unable to retrieve the drivers of event {} from database: {}", event.id,
                                         drivers.error().message));
        co_return refuse(500, "Internal Error: Unable to retrieve drivers from database");
    }

    const platform::pg::Params car_params{driver_ids, event.id};
    auto cars = co_await tolvane_db::select_all<entity::driver_car::Entity>(
        *state.db, R"(WHERE "driver" = ANY($1) AND "event" = $2)", car_params);
    if (!cars) {
        diagnostics::warning(fmt::format("Unable to retrieve the cars of event {} from database: {}", event.id,
                                         cars.error().message));
        co_return refuse(500, "Internal Error: Unable to retrieve driver/car combinations from database");
    }

    TvData data;
    data.track = std::move(**track);
    data.drivers.reserve(drivers->size());
    for (auto& driver : *drivers) data.drivers.push_back(with_car(std::move(driver), *cars));
    data.event_state = state.event_state_copy();
    data.laps = co_await laps::retrieve_laps_from_db(*state.db, event.id);
    data.event = std::move(event);
    co_return data;
}

std::vector<Route> routes(const AppState& state) { return {api::get("/api/v2/tv_data", state, NoInput{}, &tv_data, document<__path_tv_data>())}; }

}  // namespace tolvane_backend::api::tv
