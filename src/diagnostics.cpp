#include "src/diagnostics.h"

#include "platform/common/debug_text.h"
#include "platform/common/diagnostics.h"

#include <fmt/format.h>

namespace tolvane_backend::diagnostics {

void report(std::string_view text) { platform::diagnostics::error_line(text); }

void warning(std::string_view text) { report(std::string("[WARNING] ") + std::string(text)); }

void error(std::string_view text) { report(std::string("[ERROR] ") + std::string(text)); }

std::string debug_form(const platform::pg::Error& error) {
    return fmt::format("Error {{ sqlstate: {}, message: {}, connection_lost: {} }}", platform::debug_quoted(error.sqlstate),
                       platform::debug_quoted(error.message), error.connection_lost);
}

std::string pretty_debug_form(const platform::pg::Error& error) {
    return fmt::format("Error {{\n    sqlstate: {},\n    message: {},\n    connection_lost: {},\n}}",
                       platform::debug_quoted(error.sqlstate), platform::debug_quoted(error.message), error.connection_lost);
}

}  // namespace tolvane_backend::diagnostics
