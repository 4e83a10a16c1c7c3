/*
 * Sets up the shared cells that copies of AppState point to, and turns a stored history row into
 * an event state.
 */
#include "src/app_state.h"

#include "src/api/data_interface/post.h"

namespace tolvane_backend {

AppState::AppState(std::int16_t track, tolvane_db::entity::events::Model event, shared_types::CompactEventState state,
                   platform::pg::PoolHandle pool, socketio::SocketInterface socket_interface)
    : current_track(std::make_shared<std::atomic<std::int16_t>>(track)),
      current_event(std::make_shared<Locked<tolvane_db::entity::events::Model, std::shared_mutex>>(std::move(event))),
      event_state(std::make_shared<Locked<shared_types::CompactEventState, std::mutex>>(std::move(state))),
      db(std::move(pool)),
      socket(std::move(socket_interface)) {
    // Done in the body, once the cells, pool and socket are initialised, because the queue works
    // on them. `intake` itself is still null during this call.
    intake = api::data_interface::make_intake(*this);
}

shared_types::CompactEventState unwrap_event_state(tolvane_db::entity::event_state_history::Model row) {
    // Only absence moves on to the next choice; a present but empty `new_` is used as it is.
    std::string state = row.new_ ? std::move(*row.new_) : row.old_ ? std::move(*row.old_) : std::string("ended");
    return shared_types::CompactEventState{row.time, std::move(state)};
}

}  // namespace tolvane_backend
