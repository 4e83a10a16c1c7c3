// The race context as it stood when the process last stopped: the latest
// track, the latest event (or a placeholder) and that event's latest state.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/awaitable.hpp>

#include <string>

#include "db/src/entity/events.h"
#include "db/src/entity/tracks.h"
#include "platform/common/expected.h"
#include "platform/pg/pg.h"
#include "src/shared_types/records.h"

namespace tolvane_backend {

struct RaceContext {
    tolvane_db::entity::tracks::Model latest_track;
    tolvane_db::entity::events::Model current_event;  // id 0: no event running
    shared_types::CompactEventState event_state;
};

// Start-up cannot go on: the message is the whole report.
struct RaceContextError {
    std::string message;
};

inline constexpr std::string_view kNoTrackMessage = "Cannot proceed without at least one track!";

// Loads the context; fails with kNoTrackMessage when there is no readable
// track, or with the database error of the event or state query.
boost::asio::awaitable<platform::Expected<RaceContext, RaceContextError>> load_race_context(platform::pg::Pool& db);

}  // namespace tolvane_backend
