// Internal: turning libpq's messages into error values fit for one log line.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <libpq-fe.h>

#include "platform/pg/result.h"

namespace platform::pg {

// libpq's messages span lines ("...failed: Connection refused\n\tIs the server
// running..."); callers log one line.
std::string one_line(std::string_view text);

// The password must never reach a log, whatever libpq chose to quote.
void scrub(std::string& text, std::string_view secret);

inline Error client_error(std::string message, bool connection_lost) {
    return Error{std::move(message), std::string(), connection_lost};
}

// A FATAL or PANIC message: the server is closing the connection.
bool is_fatal(const PGresult* res);

// "250 ms", for the messages of the time limits.
std::string millis(std::chrono::milliseconds limit);

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

}  // namespace platform::pg
