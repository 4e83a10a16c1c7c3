// Diagnostic lines of the race-data intake on standard error, and the forms
// in which a database error appears inside them.
#pragma once

#include <string>
#include <string_view>

#include "platform/pg/pg.h"

namespace tolvane_backend::api::data_interface {

// Writes `text` and a line end to standard error in one write, so that lines
// of concurrent requests never mix.
void report(std::string_view text);

// One-line debug form: Error { sqlstate: "23505", message: "...", connection_lost: false }
std::string debug_form(const platform::pg::Error& error);

// The same fields, one per line, indented.
std::string pretty_debug_form(const platform::pg::Error& error);

}  // namespace tolvane_backend::api::data_interface
