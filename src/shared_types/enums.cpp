/*
 * Turns speed categories and event types into the forms that queries and display need, and words
 * the error for text that is not accepted. A category becomes either a list of settings or a range
 * with an inversion flag, whose three members fill the parameters of the generated SQL condition.
 * Both case tables must agree with the setting ranges of SpeedCategory::from.
 */
#include "src/shared_types/enums.h"

#include <fmt/format.h>

namespace tolvane_backend::shared_types {

std::string unknown_variant(std::string_view text, std::span<const std::string_view> accepted) {
    std::string out = fmt::format("unknown variant `{}`, expected ", text);
    // Scale has one form, so the text 1:24 gives "unknown variant `1:24`, expected `1:32`".
    if (accepted.size() == 1) {
        out += fmt::format("`{}`", accepted[0]);
        return out;
    }
    out += "one of ";
    for (std::size_t i = 0; i < accepted.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", accepted[i]);
    }
    return out;
}

std::vector<std::int16_t> SpeedCategory::to_vec() const {
    switch (value()) {
        case Unknown: return {-1};
        case SPlus: return {15};
        case S: return {12, 13, 14};
        case APlus: return {11};
        case A: return {8, 9, 10};
        case B: return {4, 5, 6};
        case BPlus: return {7};
        case C: return {1, 2, 3};
    }
    return {};
}

SpeedFilter SpeedCategory::filter() const {
    switch (value()) {
        // The inverted range: setting 0 lies outside 1 to 15, so false != true matches, while
        // setting 7 gives true != true and does not.
        case Unknown: return {1, 15, true};
        case SPlus: return {15, 15, false};
        case S: return {12, 14, false};
        case APlus: return {11, 11, false};
        case A: return {8, 10, false};
        case B: return {4, 6, false};
        case BPlus: return {7, 7, false};
        case C: return {1, 3, false};
    }
    return {1, 15, true};
}

std::string speed_filter_sql(std::string_view column, int first_param) {
    // With first_param 4 the placeholders are $4, $5 and $6, so the caller's next free one is $7.
    return fmt::format("(({} BETWEEN ${} AND ${}) <> ${})", column, first_param, first_param + 1, first_param + 2);
}

EventType EventType::from(std::string_view stored) {
    if (stored == "race") return Race;
    if (stored == "qualifying") return Qualifying;
    // The fallback accepts any text, unlike parse_event_type, which refuses unknown forms.
    return Practice;
}

std::string_view EventType::display() const {
    switch (value()) {
        case Race: return "Race";
        case Qualifying: return "Qualifying";
        case Practice: return "Free Practice";
    }
    return "Free Practice";
}

}  // namespace tolvane_backend::shared_types
