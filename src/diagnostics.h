// Diagnostic lines on standard error, shared by the whole backend, and the
// forms in which a database error appears inside them.
#pragma once

#include <string>
#include <string_view>

#include "platform/pg/pg.h"

namespace tolvane_backend::diagnostics {

// Writes `text` and a line end to standard error in one write, so that lines
// of concurrent requests never mix.
void report(std::string_view text);

// "[WARNING] " + text: the request goes on, or skips a step.
void warning(std::string_view text);

// "[ERROR] " + text: something was lost or a request failed.
void error(std::string_view text);

// One-line debug form: Error { sqlstate: "23505", message: "...", connection_lost: false }
std::string debug_form(const platform::pg::Error& error);

// The same fields, one per line, indented.
std::string pretty_debug_form(const platform::pg::Error& error);

}  // namespace tolvane_backend::diagnostics
