// The data interface's body reader on arbitrary bytes.
//
// Checks: a refusal's detail is UTF-8 and ends with a position inside the
// body; an accepted body is JSON (by a second, independent reader); a body
// that is JSON is refused as malformed only for the reader's own limits; an
// accepted message carries the payload of its kind, with UTF-8 texts.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "src/api/data_interface/messages.h"
#include "fuzz/check.h"

namespace {

using namespace tolvane_backend::api::data_interface;
using fuzz::check;

// "... at line L column C": L names a line of the body, C a byte offset within it (0: before its first byte).
void check_position(std::string_view message, std::string_view body) {
    constexpr std::string_view kAt = " at line ";
    const auto at = message.rfind(kAt);
    check(at != std::string_view::npos, "a refusal ends with its position", message);
    const auto numbers = message.substr(at + kAt.size());
    std::size_t line = 0, column = 0;
    const auto [end_line, line_error] = std::from_chars(numbers.data(), numbers.data() + numbers.size(), line);
    constexpr std::string_view kColumn = " column ";
    const std::string_view rest(end_line, static_cast<std::size_t>(numbers.data() + numbers.size() - end_line));
    check(line_error == std::errc() && rest.starts_with(kColumn), "a refusal's position reads \"line L column C\"",
          message);
    const auto [end_column, column_error] =
        std::from_chars(rest.data() + kColumn.size(), rest.data() + rest.size(), column);
    check(column_error == std::errc() && end_column == rest.data() + rest.size(), "a refusal ends with its column",
          message);

    std::size_t line_start = 0;
    for (std::size_t l = 1; l < line; ++l) {
        const auto newline = body.find('\n', line_start);
        check(newline != std::string_view::npos, "a refusal's line is a line of the body", message);
        line_start = newline + 1;
    }
    const auto line_end = std::min(body.find('\n', line_start), body.size());
    check(line >= 1 && column <= line_end - line_start, "a refusal's column lies within its line", message);
}

void check_text(std::string_view text) { check(fuzz::is_utf8(text), "a text read from the body is UTF-8", text); }

template <class T>
void check_text(const std::optional<T>& text) {
    if (text) check_text(*text);
}

void check_track(const TrackInfo& track) {
    check_text(track.name);
    check_text(track.name_short);
    check_text(track.track_svg);
}

void check_accepted(const Wrapper& message) {
    const auto& event = message.event;
    // The payload's alternative for each kind that carries one (see EventType::Payload); none for the rest.
    std::size_t expected = 0;
    switch (event.kind) {
        case EventKind::UiLapUpdate: expected = 1; break;
        case EventKind::EventStart: expected = 2; break;
        case EventKind::EventEnd: expected = 3; break;
        case EventKind::UtilitySetActiveTrack: expected = 4; break;
        case EventKind::EventChangeStatus: expected = 5; break;
        default: break;
    }
    check(event.payload.index() == expected, "an accepted message carries the payload of its kind",
          variant_name(event.kind));
    check(!variant_name(event.kind).empty() && !tag(event.kind).empty(), "an accepted message has a known kind");

    if (const auto* lap = event.lap_update()) {
        check_text(lap->driver_data.name);
        check_text(lap->driver_data.name_short);
        check_text(lap->car_data.name);
    }
    if (const auto* start = event.event_start()) {
        check_text(start->laps);
        check_track(start->track);
    }
    if (const auto* end = event.event_end()) {
        for (const auto& [key, value] : end->entries) {
            check_text(key);
            check_text(value);
        }
    }
    if (const auto* track = event.active_track()) check_track(*track);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto body = fuzz::as_text(data, size);
    const auto read = read_wrapper(body);
    const bool is_json = fuzz::is_json(body);
    if (read) {
        check(is_json, "an accepted body is JSON", body);
        check_accepted(*read);
        return 0;
    }
    const auto& message = read.error().message;
    check(fuzz::is_utf8(message), "a refusal's detail is UTF-8", message);
    check_position(message, body);
    if (read.error().kind == platform::http::JsonErrorKind::Syntax && is_json) {
        // JSON beyond what the reader takes: nesting deeper than its limit, a
        // number no double holds.
        const bool limit = message.find("recursion limit exceeded") != std::string::npos ||
                           message.find("number out of range") != std::string::npos;
        check(limit, "JSON is refused as malformed only for the reader's limits", message);
    }
    return 0;
}
