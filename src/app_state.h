// The shared application state every handler receives.
//
// Copies share the same three cells, the same pool and the same live channel.
// Locks are ordinary blocking locks, held only to copy or assign a value, never
// across a co_await. The one nesting takes `current_event` (shared side) before
// `event_state`.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "db/src/entity/event_state_history.h"
#include "db/src/entity/events.h"
#include "platform/pg/pg.h"
#include "src/shared_types/records.h"
#include "src/socketio/socket_interface.h"

namespace tolvane_backend {

namespace api::data_interface {
class IntakeQueue;
}

// A value behind a lock, shared by every copy of AppState.
template <class T, class Mutex>
struct Locked {
    explicit Locked(T v) : value(std::move(v)) {}
    mutable Mutex mutex;
    T value;
};

struct AppState {
    // Id of the track in use.
    std::shared_ptr<std::atomic<std::int16_t>> current_track;
    // The events row of the running event; id 0 means none is running.
    std::shared_ptr<Locked<tolvane_db::entity::events::Model, std::shared_mutex>> current_event;
    // The state of the current event.
    std::shared_ptr<Locked<shared_types::CompactEventState, std::mutex>> event_state;
    platform::pg::PoolHandle db;
    socketio::SocketInterface socket;

    // The data interface's one queue of race messages, handled in arrival
    // order; it works on this state's cells, pool and live channel.
    std::shared_ptr<api::data_interface::IntakeQueue> intake;

    AppState(std::int16_t track, tolvane_db::entity::events::Model event, shared_types::CompactEventState state,
             platform::pg::PoolHandle pool, socketio::SocketInterface socket_interface);

    // Copies taken under the matching lock.
    tolvane_db::entity::events::Model current_event_copy() const {
        std::shared_lock lock(current_event->mutex);
        return current_event->value;
    }
    shared_types::CompactEventState event_state_copy() const {
        std::lock_guard lock(event_state->mutex);
        return event_state->value;
    }
};

// The state an event_state_history row describes: `new`, else `old`, else "ended"; time as stored.
shared_types::CompactEventState unwrap_event_state(tolvane_db::entity::event_state_history::Model row);

}  // namespace tolvane_backend
