// The road of one completed lap ("ui.lap_update").
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/awaitable.hpp>

#include "src/app_state.h"
#include "src/smartrace/lap.h"

namespace tolvane_backend::api::data_interface {

// Makes sure the car and the driver exist, enrols the driver in the current
// event (pushing "added_driver"), records the driver's car, stores the lap
// with its sector times reconciled (pushing "new_lap") and checks the best
// records (pushing each new one). Every problem ends up on standard error.
boost::asio::awaitable<void> handle_lap_update(AppState& state, smartrace::lap::SmartRaceLapUpdate update);

}  // namespace tolvane_backend::api::data_interface
