#include "src/api/data_interface/lap_update.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "src/diagnostics.h"
#include "src/best_check/best_check.h"
#include "db/src/crud.h"
#include "db/src/entity/laps.h"
#include "src/shared_types/records.h"
#include "src/smartrace/intake.h"

namespace tolvane_backend::api::data_interface {

namespace {

namespace asio = boost::asio;
namespace entity = tolvane_db::entity;
using platform::pg::Result;
using diagnostics::debug_form;
using diagnostics::pretty_debug_form;
using diagnostics::report;

// Every way the lap road gives a lap up writes exactly one "[ERROR] " line
// that names the lap, so that no lost lap goes unseen or unknown.
void lost_lap(std::string_view text, std::int64_t event, const smartrace::lap::SmartRaceLapUpdate& update) {
    diagnostics::error(std::string(text) + " (" + lost_lap_text(event, update) + ")");
}

// What the lap road needs to know before it writes, read in one statement.
struct LapContext {
    bool car_exists = false;
    std::optional<entity::drivers::Model> driver;
    bool event_exists = false;
    bool enrolled = false;
    bool combo_exists = false;
    Result<std::optional<std::int16_t>> sectors;  // the track's sector count, none without a track row
};

asio::awaitable<Result<LapContext>> read_context(smartrace::IntakeDb& db, std::int64_t event, std::int16_t track,
                                                 std::int16_t car, std::int16_t driver) {
    static const std::string sql =
        "SELECT EXISTS (SELECT 1 FROM cars WHERE id = $1) AS car_exists,"
        " EXISTS (SELECT 1 FROM events WHERE id = $3) AS event_exists,"
        " EXISTS (SELECT 1 FROM events WHERE id = $3 AND $2 = ANY (driver_ids)) AS enrolled,"
        " EXISTS (SELECT 1 FROM driver_car WHERE car = $1 AND driver = $2 AND event = $3) AS combo_exists,"
        " (SELECT sectors FROM tracks WHERE id = $4 LIMIT 1) AS sectors, " +
        tolvane_db::select_columns<entity::drivers::Entity>("d", "driver_") +
        " FROM (SELECT 1) AS one LEFT JOIN drivers AS d ON d.id = $2";
    const platform::pg::Params params{car, driver, event, track};
    auto result = co_await db.query(sql, params);
    if (!result) co_return platform::unexpected(std::move(result).error());
    const auto row = (*result)[0];
    LapContext ctx;
    bool* flags[] = {&ctx.car_exists, &ctx.event_exists, &ctx.enrolled, &ctx.combo_exists};
    for (int column = 0; column < 4; ++column) {
        auto value = row.get<bool>(column);
        if (!value) co_return platform::unexpected(std::move(value).error());
        *flags[column] = *value;
    }
    ctx.sectors = row.get_opt<std::int16_t>(4);
    auto driver_row = entity::drivers::Model::from_query_result_nullable(row, "driver_");
    if (!driver_row) co_return platform::unexpected(std::move(driver_row).error());
    ctx.driver = std::move(*driver_row);
    co_return ctx;
}

// The running event's driver list follows the enrolment it just had.
void note_enrolment(AppState& state, std::int16_t driver) {
    std::unique_lock lock(state.current_event->mutex);
    auto& current = state.current_event->value;
    auto& ids = current.driver_ids ? *current.driver_ids : current.driver_ids.emplace();
    if (std::find(ids.begin(), ids.end(), driver) == ids.end()) ids.push_back(driver);
}

}  // namespace

std::string lost_lap_text(std::int64_t event, const smartrace::lap::SmartRaceLapUpdate& update) {
    return fmt::format("lap lost: event {}, driver {}, lap {}, lap time {} ms", event, update.driver_data.id,
                       update.lap_data.lap, update.lap_data.laptime_raw);
}

asio::awaitable<void> handle_lap_update(AppState& state, smartrace::IntakeDb& db,
                                        const smartrace::lap::SmartRaceLapUpdate& update, Attempt& attempt) {
    // The lap belongs to the event and track every earlier message left, and
    // nothing else changes them while it is handled (the intake's one queue).
    const std::int64_t event = state.current_event_copy().id;
    const std::int16_t track = state.current_track->load();
    const auto& car = update.car_data;
    const std::int16_t driver_id = update.driver_data.id;

    auto context = co_await read_context(db, event, track, car.id, driver_id);
    if (!context) {
        lost_lap("Error during car processing: " + debug_form(context.error()), event, update);
        co_return;
    }

    if (!context->car_exists) {
        auto stored = co_await smartrace::car::process(db, car);
        if (!stored) {
            lost_lap("Error during car processing: " + debug_form(stored.error()), event, update);
            co_return;
        }
    }

    entity::drivers::Model driver;
    if (context->driver) {
        driver = std::move(*context->driver);
    } else {
        auto stored = co_await smartrace::driver::process(db, update.driver_data);
        if (!stored) {
            lost_lap("Error during driver processing: " + debug_form(stored.error()), event, update);
            co_return;
        }
        driver = std::move(*stored);
    }

    // Enrolment refusals (no such event) pass in silence. An enrolment whose
    // answer was lost may have been stored: no other message runs between two
    // attempts at this one, so a driver found enrolled then was enrolled by
    // that attempt, and is announced as an uninterrupted run announces it.
    const bool unsure = attempt.enrolment_unsure;
    bool added = context->enrolled && unsure;
    if (context->event_exists && !context->enrolled) {
        attempt.enrolment_unsure = true;  // until it answers
        auto enrolment = co_await smartrace::driver::add_driver_to_event(db, event, driver_id);
        added = enrolment && (*enrolment == smartrace::driver::Enrolment::Added || unsure);
    }
    attempt.enrolment_unsure = false;
    if (added) {
        note_enrolment(state, driver_id);
        shared_types::DriverInformation info{driver, car.id, shared_types::SpeedCategory::from(car.speed.value_or(-1)),
                                             std::nullopt};
        co_await state.socket.emit("added_driver", info);
    }

    if (!context->combo_exists) {
        auto combo = co_await smartrace::car::check_driver_combo(db, car, event, driver_id);
        if (!combo) report("[WARNING] Error handling driver/car combination: " + debug_form(combo.error()));
    }

    if (!context->sectors) {
        lost_lap("Unable to retrieve lap sector count from database, aborting lap insertion: " +
                     debug_form(context->sectors.error()),
                 event, update);
        co_return;
    }
    if (!*context->sectors) {
        lost_lap("Unable to retrieve lap sector count from database, aborting lap insertion!", event, update);
        co_return;
    }
    auto figures = update.lap_data;
    smartrace::lap::validate(figures, **context->sectors);

    entity::laps::Model lap{event, figures.lap, driver_id, smartrace::lap::present_sector_times(figures),
                            figures.laptime_raw};
    // The insert and the start of the best check share one round trip.
    auto check = co_await best_check::store_lap(lap, db, car, track, attempt.again);
    if (!check) {
        lost_lap("Failed to insert new lap: " + check.error().to_string(), event, update);
        co_return;
    }
    // The lap is announced once finish() has committed it, so clients hear
    // only of stored laps, and before its records. A check cut off by the
    // database is done again, with the lap found stored, before anything of
    // the lap is announced.
    auto bests = co_await check->finish();
    co_await state.socket.emit("new_lap", check->lap());
    if (!bests) {
        report("[WARNING] Error while checking best records: " + pretty_debug_form(bests.error()));
        co_return;
    }
    for (const auto& [name, row] : *bests) co_await state.socket.emit(name, row);
}

}  // namespace tolvane_backend::api::data_interface
