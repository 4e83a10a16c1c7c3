/*
 * Builds the TV screen's answer from two sources: the shared in-memory state, which gives the
 * current track id, event and event state, and the database, which gives the track row, drivers,
 * car assignments and laps. The four reads are queued, run together and then taken one by one.
 * Track, drivers and cars are checked in that order, and the first problem decides the refusal.
 */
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

// The keys come from json_fields in the header, so a new field has to be added there to appear in
// the answer.
void to_json(Json& j, const TvData& v) { j = platform::json::object_tree(v); }

namespace {

// The driver as shown on the screen: the first assignment of the driver
// decides car and category; without one the car is -1.
DriverInformation with_car(entity::drivers::Model driver, const std::vector<entity::driver_car::Model>& cars) {
    // The search comes before `driver` is moved into the result, because the predicate reads its
    // id.
    const auto found =
        std::find_if(cars.begin(), cars.end(), [&](const auto& row) { return row.driver == driver.id; });
    // Starts with the values for a driver without an assignment; car and category are replaced
    // together only when a row is found.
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
    // Copies only: no lock is held across a database call.
    auto event = state.current_event_copy();
    // An event without a driver list gives an empty array. ANY over an empty array matches no row,
    // so the drivers and cars come back empty and the request still succeeds.
    const std::vector<std::int16_t> driver_ids = event.driver_ids.value_or(std::vector<std::int16_t>{});

    // Nothing read waits on another read: one round trip for all four.
    tolvane_db::Reads reads;
    // Each add() returns a handle that is later passed to take(), so results are matched by handle
    // and not by position. All reads must be added before run().
    const auto track_st = tolvane_db::find_by_id_statement<entity::tracks::Entity>(track_id);
    const auto track_read = reads.add(track_st.sql, track_st.params);
    static const std::string drivers_sql = tolvane_db::select_from<entity::drivers::Entity>() + R"( WHERE "id" = ANY($1))";
    const auto drivers_read = reads.add(drivers_sql, {driver_ids});
    // The event is part of the condition because a driver can have a different car in another
    // event.
    static const std::string cars_sql =
        tolvane_db::select_from<entity::driver_car::Entity>() + R"( WHERE "driver" = ANY($1) AND "event" = $2)";
    const auto cars_read = reads.add(cars_sql, {driver_ids, event.id});
    const auto laps_st = laps::event_laps_statement(event.id);
    const auto laps_read = reads.add(laps_st.sql, laps_st.params);
    co_await reads.run(*state.db);

    const auto track_rows = co_await reads.take(track_read);
    auto track = tolvane_db::first_model<entity::tracks::Entity>(track_rows);
    if (!track) {
        diagnostics::warning(fmt::format("Unable to retrieve track {} from database: {}", track_id,
                                         track.error().message));
        co_return refuse(500, "Internal Error: Unable to retrieve track from database");
    }
    // The read worked but the current track id has no row, which is told apart from the failed
    // read above: 400 here, 500 there, and no warning.
    if (!*track) co_return refuse(400, "Bad Request: Track does not exist");

    const auto drivers_rows = co_await reads.take(drivers_read);
    auto drivers = tolvane_db::models<entity::drivers::Entity>(drivers_rows);
    if (!drivers) {
        diagnostics::warning(fmt::format("Unable to retrieve the drivers of event {} from database: {}", event.id,
                                         drivers.error().message));
        co_return refuse(500, "Internal Error: Unable to retrieve drivers from database");
    }

    const auto cars_rows = co_await reads.take(cars_read);
    auto cars = tolvane_db::models<entity::driver_car::Entity>(cars_rows);
    if (!cars) {
        diagnostics::warning(fmt::format("Unable to retrieve the cars of event {} from database: {}", event.id,
                                         cars.error().message));
        co_return refuse(500, "Internal Error: Unable to retrieve driver/car combinations from database");
    }

    TvData data;
    data.track = std::move(**track);
    data.drivers.reserve(drivers->size());
    // All drivers are matched against the same list of assignments, so `cars` is passed by
    // reference and only the driver is moved.
    for (auto& driver : *drivers) data.drivers.push_back(with_car(std::move(driver), *cars));
    // The lock is taken and released inside this call, so it is not held during the co_await that
    // follows.
    data.event_state = state.event_state_copy();
    const auto lap_rows = co_await reads.take(laps_read);
    // The laps result is passed on without a check here, so this function has no refusal for a
    // failed laps read.
    data.laps = laps::event_laps(event.id, lap_rows);
    // Moved last, since event.id is still needed for the laps above and in the warnings.
    data.event = std::move(event);
    co_return data;
}

std::vector<Route> routes(const AppState& state) { return {api::get("/api/v2/tv_data", state, NoInput{}, &tv_data, document<__path_tv_data>())}; }

}  // namespace tolvane_backend::api::tv
