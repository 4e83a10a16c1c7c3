// The road of one completed lap ("ui.lap_update").
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>

#include "src/api/data_interface/intake_queue.h"
#include "src/app_state.h"
#include "src/smartrace/intake_db.h"
#include "src/smartrace/lap.h"

namespace tolvane_backend::api::data_interface {

// Makes sure the car and the driver exist, enrols the driver in the current
// event (pushing "added_driver"), records the driver's car, stores the lap
// with its sector times reconciled (pushing "new_lap") and checks the best
// records of the current track (pushing each new one).
// A refusal ends up on standard error, a lost lap in one "[ERROR] " line
// naming it; an unavailable database throws (smartrace::IntakeDb), and the
// lap can be handled again with the same `attempt`.
boost::asio::awaitable<void> handle_lap_update(AppState& state, smartrace::IntakeDb& db,
                                               const smartrace::lap::SmartRaceLapUpdate& update, Attempt& attempt);

// "lap lost: event 7, driver 3, lap 12, lap time 30512 ms" (the posted lap time).
std::string lost_lap_text(std::int64_t event, const smartrace::lap::SmartRaceLapUpdate& update);

}  // namespace tolvane_backend::api::data_interface
