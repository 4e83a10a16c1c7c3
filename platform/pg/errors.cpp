/*
 * Boils libpq's texts and results down to plain strings and flags, keeping no state between calls.
 */
#include "platform/pg/errors.h"

#include <cstring>

namespace platform::pg {

std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool space = false;
    for (char c : text) {
        if (c == '\n' || c == '\t' || c == '\r' || c == ' ') {
            space = true;
            continue;
        }
        // A blank is written only ahead of a later character, so "a\n\tb\n" becomes "a b".
        if (space && !out.empty()) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

void scrub(std::string& text, std::string_view secret) {
    if (secret.empty()) return;
    // Resuming past the three asterisks keeps a secret of "*" from matching its own mask for ever.
    for (auto pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos + 3)) {
        text.replace(pos, secret.size(), "***");
    }
}

bool is_fatal(const PGresult* res) {
    // The server never translates this field; without it the answer is false.
    const char* severity = PQresultErrorField(res, PG_DIAG_SEVERITY_NONLOCALIZED);
    return severity && (std::strcmp(severity, "FATAL") == 0 || std::strcmp(severity, "PANIC") == 0);
}

std::string millis(std::chrono::milliseconds limit) { return std::to_string(limit.count()) + " ms"; }

}  // namespace platform::pg
