// Small value types shared by the race-data intake and the query API:
// speed categories, event kinds, event statuses, car scale and start-number
// text style. Each has one fixed, case-sensitive text form used in JSON and
// in query strings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/common/expected.h"
#include "platform/json/writer.h"

namespace tolvane_backend::shared_types {

// "unknown variant `{text}`, expected ..." naming the accepted forms in
// backquotes: the single form alone, or "one of " and the forms joined by ", ".
std::string unknown_variant(std::string_view text, std::span<const std::string_view> accepted);

// Holds one value of the scoped enumeration E; the deriving type brings E's
// enumerators into its own scope, so values read as SpeedCategory::B.
// Compares and orders by declaration order through the conversion to E.
template <class E>
class EnumValue {
public:
    using Value = E;
    constexpr EnumValue() = default;
    constexpr EnumValue(E v) : v_(v) {}
    constexpr operator E() const { return v_; }
    constexpr E value() const { return v_; }
    constexpr std::size_t index() const { return static_cast<std::size_t>(v_); }

private:
    E v_{};
};

// The settings one category filter selects: a setting s matches when
// (lower <= s <= upper) differs from `outside`. In SQL, with the three bound
// in order: ((speed BETWEEN $a AND $b) <> $c); see speed_filter_sql.
struct SpeedFilter {
    std::int16_t lower;
    std::int16_t upper;
    bool outside;

    constexpr bool matches(std::int16_t setting) const {
        return (lower <= setting && setting <= upper) != outside;
    }
};

enum class SpeedCategoryValue : std::uint8_t { Unknown, SPlus, S, APlus, A, B, BPlus, C };

// A car's speed class, derived from its speed setting. Declaration order is
// the sort order: Unknown first, B before B+, C last.
class SpeedCategory : public EnumValue<SpeedCategoryValue> {
public:
    using enum SpeedCategoryValue;
    using EnumValue::EnumValue;

    static constexpr std::array<std::string_view, 8> names = {"Unknown", "S+", "S", "A+", "A", "B", "B+", "C"};
    static constexpr std::array<SpeedCategoryValue, 8> all = {Unknown, SPlus, S, APlus, A, B, BPlus, C};

    // Total: settings 1 to 15 have a class, every other setting is Unknown.
    static constexpr SpeedCategory from(std::int16_t setting) {
        if (setting >= 1 && setting <= 3) return C;
        if (setting >= 4 && setting <= 6) return B;
        if (setting == 7) return BPlus;
        if (setting >= 8 && setting <= 10) return A;
        if (setting == 11) return APlus;
        if (setting >= 12 && setting <= 14) return S;
        if (setting == 15) return SPlus;
        return Unknown;
    }

    // The settings listed for the category, ascending. Unknown lists only -1
    // (what the intake stores for a car without a speed), not every setting
    // `from` maps to Unknown; filters on stored rows use `filter` instead.
    std::vector<std::int16_t> to_vec() const;

    // Exactly the settings that `from` maps to this category.
    SpeedFilter filter() const;
    bool matches(std::int16_t setting) const { return filter().matches(setting); }

    std::string_view text() const { return names[index()]; }
};

// "((<column> BETWEEN $<n> AND $<n+1>) <> $<n+2>)", to be bound with a
// SpeedFilter's lower, upper and outside. `column` must be a fixed name from
// the program, never outside input.
std::string speed_filter_sql(std::string_view column, int first_param);

enum class EventTypeValue : std::uint8_t { Race, Qualifying, Practice };

// The kind of an event.
class EventType : public EnumValue<EventTypeValue> {
public:
    using enum EventTypeValue;
    using EnumValue::EnumValue;

    static constexpr std::array<std::string_view, 3> names = {"race", "qualifying", "practice"};

    // A stored type text: exactly "race" or "qualifying", anything else practice.
    static EventType from(std::string_view stored);

    // "Race", "Qualifying", "Free Practice".
    std::string_view display() const;
    std::string_view text() const { return names[index()]; }
};

enum class EventStatusValue : std::uint8_t { Ended, PrepareForStart, Starting, Running, Suspended, Restarting };

// The status of an event as the race software reports it. Travels as its
// display text in plain strings; it has no JSON writer.
class EventStatus : public EnumValue<EventStatusValue> {
public:
    using enum EventStatusValue;
    using EnumValue::EnumValue;

    static constexpr std::array<std::string_view, 6> names = {"ended",   "prepare_for_start", "starting",
                                                              "running", "suspended",         "restarting"};

    std::string_view display() const { return names[index()]; }
};

enum class ScaleValue : std::uint8_t { OneTo32 };

// A car's model scale; only "1:32" exists.
class Scale : public EnumValue<ScaleValue> {
public:
    using enum ScaleValue;
    using EnumValue::EnumValue;

    static constexpr std::array<std::string_view, 1> names = {"1:32"};
};

enum class TextStyleValue : std::uint8_t { Normal };

// A driver's start-number text style; only "normal" exists.
class TextStyle : public EnumValue<TextStyleValue> {
public:
    using enum TextStyleValue;
    using EnumValue::EnumValue;

    static constexpr std::array<std::string_view, 1> names = {"normal"};
};

// Reads the exact text form of T; otherwise the "unknown variant" text.
template <class T>
platform::Expected<T, std::string> parse_named(std::string_view text) {
    for (std::size_t i = 0; i < T::names.size(); ++i) {
        if (T::names[i] == text) return T(static_cast<typename T::Value>(i));
    }
    return platform::unexpected(unknown_variant(text, T::names));
}

inline platform::Expected<SpeedCategory, std::string> parse_speed_category(std::string_view text) {
    return parse_named<SpeedCategory>(text);
}
inline platform::Expected<EventType, std::string> parse_event_type(std::string_view text) {
    return parse_named<EventType>(text);
}
inline platform::Expected<EventStatus, std::string> parse_event_status(std::string_view text) {
    return parse_named<EventStatus>(text);
}
inline platform::Expected<Scale, std::string> parse_scale(std::string_view text) { return parse_named<Scale>(text); }
inline platform::Expected<TextStyle, std::string> parse_text_style(std::string_view text) {
    return parse_named<TextStyle>(text);
}

// Thrown by from_json when a string is not an accepted form; what() is the
// exact "unknown variant" text.
class UnknownVariant : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// JSON: written as the text form (SpeedCategory, EventType); read from it (all five).
template <class BasicJson>
void to_json(BasicJson& j, SpeedCategory c) {
    j = std::string(c.text());
}
template <class BasicJson>
void to_json(BasicJson& j, EventType t) {
    j = std::string(t.text());
}
inline void write_json(platform::json::Writer& w, SpeedCategory c) { w.string(c.text()); }
inline void write_json(platform::json::Writer& w, EventType t) { w.string(t.text()); }
template <class BasicJson, class T>
    requires std::is_base_of_v<EnumValue<typename T::Value>, T>
void from_json(const BasicJson& j, T& out) {
    // A non-string is refused by the JSON library's own type error.
    auto parsed = parse_named<T>(j.template get_ref<const typename BasicJson::string_t&>());
    if (!parsed) throw UnknownVariant(parsed.error());
    out = *parsed;
}

}  // namespace tolvane_backend::shared_types

// Hashed by value.
template <>
struct std::hash<tolvane_backend::shared_types::SpeedCategory>
    : std::hash<tolvane_backend::shared_types::SpeedCategoryValue> {};
template <>
struct std::hash<tolvane_backend::shared_types::EventType> : std::hash<tolvane_backend::shared_types::EventTypeValue> {
};
template <>
struct std::hash<tolvane_backend::shared_types::EventStatus>
    : std::hash<tolvane_backend::shared_types::EventStatusValue> {};
template <>
struct std::hash<tolvane_backend::shared_types::Scale> : std::hash<tolvane_backend::shared_types::ScaleValue> {};
template <>
struct std::hash<tolvane_backend::shared_types::TextStyle> : std::hash<tolvane_backend::shared_types::TextStyleValue> {
};
