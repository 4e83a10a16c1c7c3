#include "src/app_state.h"

namespace tolvane_backend {

shared_types::CompactEventState unwrap_event_state(tolvane_db::entity::event_state_history::Model row) {
    std::string state = row.new_ ? std::move(*row.new_) : row.old_ ? std::move(*row.old_) : std::string("ended");
    return shared_types::CompactEventState{row.time, std::move(state)};
}

}  // namespace tolvane_backend
