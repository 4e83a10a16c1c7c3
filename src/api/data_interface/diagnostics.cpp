/*
 * Writes diagnostic lines to standard error and renders database errors as text for them. Both
 * debug forms pass the error's texts through quoted(), so a line break inside a message shows as
 * an escape.
 */
#include "api/data_interface/diagnostics.h"

#include <cstdio>

#include <fmt/format.h>

namespace tolvane_backend::api::data_interface {

namespace {

// A quoted string with the escapes of a debug form.
std::string quoted(std::string_view s) {
    std::string out = "\"";
    // Read as unsigned char, since bytes from 0x80 up would be negative in a signed char and pass
    // for control characters. This way UTF-8 text goes through unchanged.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace

void report(std::string_view text) {
    std::string line(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

std::string debug_form(const platform::pg::Error& error) {
    return fmt::format("Error {{ sqlstate: {}, message: {}, connection_lost: {} }}", quoted(error.sqlstate),
                       quoted(error.message), error.connection_lost);
}

std::string pretty_debug_form(const platform::pg::Error& error) {
    return fmt::format("Error {{\n    sqlstate: {},\n    message: {},\n    connection_lost: {},\n}}",
                       quoted(error.sqlstate), quoted(error.message), error.connection_lost);
}

}  // namespace tolvane_backend::api::data_interface
