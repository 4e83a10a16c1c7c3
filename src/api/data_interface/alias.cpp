/*
 * Turns a millisecond time into the alias of a new event, and a posted track length into a whole
 * number of tenths. The alias splits the time into days and the rest of the day, then the days
 * into a calendar date.
 */
#include <cmath>

#include <fmt/format.h>

#include "src/api/data_interface/post.h"

namespace tolvane_backend::api::data_interface {

namespace {

// Years the calendar conversion covers; outside them the alias says unknown.
constexpr std::int64_t kFirstYear = -262143;
constexpr std::int64_t kLastYear = 262142;

// Rounds down where plain division rounds towards zero. One millisecond before 1970 gives day -1
// and 86399999 ms into that day, so the time of day is not negative.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date.
constexpr CivilDate civil_from_days(std::int64_t z) {
    // Counts from 0000-03-01, which puts the leap day at the end of a year. Day 0 becomes 719468:
    // era 4, doe 135080, yoe 369, doy 306 and mp 10, hence 1970-01-01.
    z += 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace

std::string new_event_alias(shared_types::EventType type, std::int64_t time_ms) {
    constexpr std::int64_t kMsPerDay = 86'400'000;
    const std::int64_t days = floor_div(time_ms, kMsPerDay);
    const std::int64_t ms_of_day = time_ms - days * kMsPerDay;
    const CivilDate date = civil_from_days(days);
    if (date.year < kFirstYear || date.year > kLastYear) return "unknown -/-/- -:-";
    const std::int64_t minutes = ms_of_day / 60'000;
    return fmt::format("{} {}/{:02}/{:02} {:02}:{:02}", type.display(), date.year, date.month, date.day,
                       minutes / 60, minutes % 60);
}

std::optional<std::int32_t> stored_track_length(std::optional<float> posted) {
    if (!posted) return std::nullopt;
    const float tenths = std::round(*posted * 10.0f);  // single precision, halves away from zero
    // Tested before the cast, which is undefined for NaN and values out of range. 2147483648 no
    // longer fits, hence the >= at the top.
    if (std::isnan(tenths) || tenths < -2147483648.0f || tenths >= 2147483648.0f) return std::nullopt;
    return static_cast<std::int32_t>(tenths);
}

}  // namespace tolvane_backend::api::data_interface
