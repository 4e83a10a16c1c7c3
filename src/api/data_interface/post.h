// POST /api/v2/events: the race software's data interface. Every message
// that passed the body reader is answered 200 with an empty body; problems go
// to standard error.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/api/data_interface/intake_queue.h"
#include "src/api/data_interface/messages.h"
#include "src/api/endpoint.h"
#include "src/app_state.h"
#include "platform/http/http.h"
#include "src/shared_types/enums.h"

namespace tolvane_backend::api::data_interface {

// Keeps the race state (current track, event and event state) in step with
// the message, stores what it reports and pushes every change live.
boost::asio::awaitable<platform::http::Response> post(AppState state, Wrapper message);

// The intake's queue for `state`: every race message handled as post() says.
// A new database (or limits) for the intake takes a new queue.
std::shared_ptr<IntakeQueue> make_intake(const AppState& state, QueueLimits limits = {});

// POST /api/v2/events, the body read as a Wrapper.
std::vector<Route> routes(const AppState& state);

// "Race 2026/03/14 18:05": the kind's display text and the UTC minute of the
// time stamp (milliseconds since the epoch); "unknown -/-/- -:-" for a time
// stamp beyond the calendar's years.
std::string new_event_alias(shared_types::EventType type, std::int64_t time_ms);

// A posted track length as stored: in tenths, multiplied and rounded (halves
// away from zero) in single precision; nothing when absent, NaN or beyond 32 bits.
std::optional<std::int32_t> stored_track_length(std::optional<float> posted);

}  // namespace tolvane_backend::api::data_interface
