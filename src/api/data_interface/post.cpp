#include "src/api/data_interface/post.h"

#include <mutex>
#include <shared_mutex>

#include "src/diagnostics.h"
#include "platform/common/text.h"
#include "src/api/data_interface/intake_queue.h"
#include "src/api/data_interface/lap_update.h"
#include "src/api/data_interface/openapi.h"
#include "db/src/crud.h"
#include "db/src/entity/event_state_history.h"
#include "db/src/entity/events.h"
#include "db/src/entity/seasons.h"
#include "db/src/entity/tracks.h"
#include "src/smartrace/rows.h"

namespace tolvane_backend::api::data_interface {

namespace {

namespace asio = boost::asio;
namespace entity = tolvane_db::entity;
using platform::pg::Result;
using diagnostics::debug_form;
using diagnostics::pretty_debug_form;
using diagnostics::report;
using shared_types::CompactEventState;
using shared_types::EventStatus;

using platform::text::to_lower;

constexpr std::string_view kPrepareForStart = "prepare_for_start";
constexpr std::string_view kEnded = "ended";

// Rows and in-memory steps are built outside the coroutines: g++ 12 mishandles
// temporaries of aggregates with owning members inside coroutine bodies.

entity::tracks::Model track_row(const TrackInfo& info) {
    return {info.id, info.name, info.name_short, stored_track_length(info.length), std::nullopt, info.track_svg, 3};
}

entity::events::Model event_row(std::int64_t id, shared_types::EventType type, std::int16_t track,
                                std::optional<std::int16_t> season) {
    return {id, new_event_alias(type, id), to_lower(type.display()), track, std::nullopt, season};
}

void hold_state(AppState& state, CompactEventState next) {
    std::lock_guard lock(state.event_state->mutex);
    state.event_state->value = std::move(next);
}

// The race state as the message finds it: every earlier message is done with.
struct Race {
    std::int64_t event = 0;  // the current event, 0 for none
    std::int16_t track = 0;  // the current track
    std::string state;       // the current event's state word
};

Race current_race(const AppState& state) {
    std::shared_lock event_lock(state.current_event->mutex);
    std::lock_guard state_lock(state.event_state->mutex);
    return {state.current_event->value.id, state.current_track->load(), state.event_state->value.state};
}

// The stored event becomes current: its state first, then the track, then the event.
void make_current(AppState& state, entity::events::Model event, bool switch_track) {
    hold_state(state, CompactEventState{event.id, std::string(kPrepareForStart)});
    if (switch_track) state.current_track->store(event.track_id);
    std::unique_lock lock(state.current_event->mutex);
    state.current_event->value = std::move(event);
}

void switch_track(AppState& state, std::int16_t track) {
    state.current_track->store(track);
    std::unique_lock lock(state.current_event->mutex);
    state.current_event->value.track_id = track;
}

void end_current_event(AppState& state) {
    std::unique_lock lock(state.current_event->mutex);
    state.current_event->value.id = 0;
}

// The history row of a close: the state being left.
entity::event_state_history::Model closing_row(const Race& race, std::int64_t time) {
    return {race.event, time, to_lower(race.state), std::string(kEnded)};
}

entity::event_state_history::Model transition_row(const Race& race, std::int64_t time,
                                                  const EventStatusChange& change) {
    auto text = [](const std::optional<EventStatus>& s) -> std::optional<std::string> {
        if (!s) return std::nullopt;
        return to_lower(s->display());
    };
    return {race.event, time, text(change.old), text(change.new_)};
}

CompactEventState ended_at(std::int64_t time) { return {time, std::string(kEnded)}; }

// The state a transition enters: the new status, else the old one, else "ended".
CompactEventState transition_state(std::int64_t time, const EventStatusChange& change) {
    const auto& shown = change.new_ ? change.new_ : change.old;
    return {time, shown ? std::string(shown->display()) : std::string(kEnded)};
}

using smartrace::IntakeDb;

// Stores the track unless a row with its id exists (the stored one is kept).
asio::awaitable<Result<platform::Unit>> store_track_if_absent(IntakeDb& db, const TrackInfo& info) {
    auto st = smartrace::rows::insert_with<entity::tracks::Entity>(
        entity::tracks::ActiveModel::from_model_set(track_row(info)), "ON CONFLICT DO NOTHING");
    auto done = co_await db.query(st.sql, st.params);
    if (!done) co_return platform::unexpected(std::move(done).error());
    co_return platform::Unit{};
}

// Stores a new event and makes it the current one; a repeated id makes the
// stored row current. "new_event" announces the row once it is stored. On a
// failure the race state stays as it was.
asio::awaitable<void> begin_event(AppState& state, IntakeDb& db, entity::events::Model event, bool switch_track) {
    auto stored = co_await smartrace::rows::insert_if_absent<entity::events::Entity>(
        db, entity::events::ActiveModel::from_model_set(event));
    if (!stored) {
        report("[ERROR] Error inserting new event into database: " + pretty_debug_form(stored.error()));
        co_return;
    }
    co_await state.socket.emit("new_event", *stored);
    make_current(state, std::move(*stored), switch_track);
}

asio::awaitable<void> start_event(AppState& state, IntakeDb& db, const EventInfo& info) {
    std::optional<std::int16_t> season_id;
    platform::pg::Params params{info.event_id};
    auto season = co_await tolvane_db::select_one<entity::seasons::Entity>(
        db, "WHERE start_date <= $1 AND (end_date >= $1 OR end_date IS NULL) LIMIT 1", std::move(params));
    if (!season) {
        report("[WARNING] Error retrieving season: " + pretty_debug_form(season.error()));
    } else if (*season) {
        season_id = (*season)->id;
    }

    // The event's track must exist before the event can refer to it.
    auto track = co_await store_track_if_absent(db, info.track);
    if (!track) {
        report("[ERROR] Error inserting the track of the new event into database: " +
               pretty_debug_form(track.error()));
        co_return;
    }
    auto event = event_row(info.event_id, info.type, info.track.id, season_id);
    co_await begin_event(state, db, std::move(event), true);
}

asio::awaitable<void> set_active_track(AppState& state, IntakeDb& db, const TrackInfo& info) {
    auto found = co_await tolvane_db::find_by_id<entity::tracks::Entity>(db, info.id);
    if (!found) {
        report("Error finding track entity with id " + std::to_string(info.id) + ": " + found.error().to_string());
    } else if (!*found) {
        auto stored = co_await store_track_if_absent(db, info);
        if (!stored) {
            report("[WARNING] Error inserting new track into database: " + pretty_debug_form(stored.error()));
            co_return;
        }
    }
    co_await state.socket.emit("new_track", info.id);
    switch_track(state, info.id);
}

// Stores a status-history row. After an attempt whose answer was lost the row
// may be stored already: it is then taken as stored.
asio::awaitable<void> store_history(IntakeDb& db, const entity::event_state_history::Model& row,
                                    const Attempt& attempt) {
    const auto am = entity::event_state_history::ActiveModel::from_model_set(row);
    Result<entity::event_state_history::Model> stored = platform::unexpected(tolvane_db::client_error("not stored"));
    if (attempt.again) {
        stored = co_await smartrace::rows::insert_if_absent<entity::event_state_history::Entity>(db, am);
    } else {
        stored = co_await tolvane_db::insert(db, am);
    }
    if (!stored) {
        report("[WARNING] Error inserting event state change into database: " + pretty_debug_form(stored.error()));
    }
}

// Announces the state, then holds it.
asio::awaitable<void> enter_state(AppState& state, const CompactEventState& next) {
    co_await state.socket.emit("event_state", next);
    hold_state(state, next);
}

// The history row is stored before the race state changes, so that a close
// or transition the database could not take is done again from the same
// state.
asio::awaitable<void> close_event(AppState& state, IntakeDb& db, const Race& race, std::int64_t time,
                                  const Attempt& attempt) {
    const auto row = closing_row(race, time);
    const auto ended = ended_at(time);
    co_await store_history(db, row, attempt);
    co_await enter_state(state, ended);
    end_current_event(state);
}

asio::awaitable<void> transition(AppState& state, IntakeDb& db, const Race& race, std::int64_t time,
                                 const EventStatusChange& change, const Attempt& attempt) {
    const auto row = transition_row(race, time, change);
    const auto next = transition_state(time, change);
    co_await store_history(db, row, attempt);
    co_await enter_state(state, next);
}

asio::awaitable<void> change_status(AppState& state, IntakeDb& db, std::int64_t time,
                                    const EventStatusChange& change, const Attempt& attempt) {
    const Race race = current_race(state);
    if (change.old && !change.new_) {
        co_await close_event(state, db, race, time, attempt);
    } else if (!change.old && change.new_ && change.event_id != race.event) {
        // Activity without a preceding "event.start" opens a practice event on
        // the current track, identified by the message time.
        auto event = event_row(time, shared_types::EventType::Practice, race.track, std::nullopt);
        co_await begin_event(state, db, std::move(event), false);
    } else {
        co_await transition(state, db, race, time, change, attempt);
    }
}

// What the message does; an unavailable database throws (IntakeDb).
asio::awaitable<void> act(AppState& state, IntakeDb& db, const Wrapper& message, Attempt& attempt) {
    const auto& event = message.event;
    switch (event.kind) {
        case EventKind::UiLapUpdate:
            co_await handle_lap_update(state, db, *event.lap_update(), attempt);
            break;
        case EventKind::EventStart:
            co_await start_event(state, db, *event.event_start());
            break;
        case EventKind::UtilitySetActiveTrack:
            co_await set_active_track(state, db, *event.active_track());
            break;
        case EventKind::EventChangeStatus:
            co_await change_status(state, db, message.time, *event.status_change(), attempt);
            break;
        default:
            break;  // acknowledged, nothing to do
    }
}

// One attempt at a message, on the race every earlier message left.
asio::awaitable<Handled> handle(AppState& state, const Wrapper& message, Attempt& attempt) {
    IntakeDb db(state.db);
    try {
        co_await act(state, db, message, attempt);
        co_return Handled::Done;
    } catch (const smartrace::DatabaseUnavailable& unavailable) {
        attempt.unavailable_reason = unavailable.error.message;
    }
    co_return Handled::Unavailable;
}

bool acts(EventKind kind) {
    return kind == EventKind::UiLapUpdate || kind == EventKind::EventStart ||
           kind == EventKind::UtilitySetActiveTrack || kind == EventKind::EventChangeStatus;
}

}  // namespace

// Every message that acts joins the intake's one queue and is answered 200
// once it is handled or held, or at the queue's deadline; the others are
// answered at once.
asio::awaitable<platform::http::Response> post(AppState state, Wrapper message) {
    if (acts(message.event.kind)) co_await state.intake->take(message);
    co_return platform::http::Response::empty(200);
}

std::shared_ptr<IntakeQueue> make_intake(const AppState& state, QueueLimits limits) {
    return std::make_shared<IntakeQueue>(state, &handle, limits);
}

std::vector<Route> routes(const AppState& state) {
    return {api::post("/api/v2/events", state, JsonBody<&read_wrapper>{}, &post, document<__path_post>())};
}

}  // namespace tolvane_backend::api::data_interface
