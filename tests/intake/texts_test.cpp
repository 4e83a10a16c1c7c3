// Pure conversions of the intake: car names, event aliases, track lengths.
#include <gtest/gtest.h>

#include <limits>

#include "src/api/data_interface/post.h"
#include "src/smartrace/names.h"

namespace {

using tolvane_backend::api::data_interface::new_event_alias;
using tolvane_backend::api::data_interface::stored_track_length;
using tolvane_backend::shared_types::EventType;
using tolvane_backend::smartrace::car::extract_name;

// Square brackets cut a posted name into pieces. A piece that reads as a signed 16-bit number
// leaves the name and becomes the number; the others are joined back without their brackets. Of
// several numbers the last one counts, yet all of them leave the name.
TEST(ExtractName, Table) {
    struct Case {
        const char* posted;
        const char* name;
        // Empty when no piece was taken as a number.
        std::optional<std::int16_t> number;
    };
    // Spaces beside the brackets belong to the pieces: Sprint [1] [2] leaves "Sprint " and " ",
    // and only the trimming at the end removes them.
    const Case cases[] = {
        {"GT3 Coupe [12]", "GT3 Coupe", 12},
        {"Cup Car [LMS]", "Cup Car LMS", std::nullopt},
        {"[7] Roadster", " Roadster", 7},
        {"Sprint [1] [2]", "Sprint", 2},
        {"Racer [+05]", "Racer", 5},
        {"Racer [ 5]", "Racer  5", std::nullopt},
        {"Speedster 488 [31]", "Speedster 488", 31},
        {"12 [3]", "12", 3},                         // the first piece stays even when numeric
        {"Car [-32768]", "Car", -32768},
        {"Car [32768]", "Car 32768", std::nullopt},  // beyond 16 bits: stays in the name
        {"Car [-] [+]", "Car - +", std::nullopt},
        {"Car [[]]", "Car", std::nullopt},           // empty pieces stay, adding nothing
        {"Car\u00a0\u3000 [9]\t", "Car", 9},         // trailing Unicode white space goes
        {"  Car", "  Car", std::nullopt},            // leading white space stays
        {"", "", std::nullopt},
        {"Wagen [1]ä", "Wagen ä", 1},
    };
    for (const auto& c : cases) {
        auto got = extract_name(c.posted);
        EXPECT_EQ(got.name, c.name) << c.posted;
        EXPECT_EQ(got.number, c.number) << c.posted;
    }
}

// The time is cut down to its minute in UTC, not rounded: 1773511559999 lies 59.999 seconds after
// 18:05 and still gives 18:05. Times before 1970 go down too, so -1 falls in the last minute of
// 1969.
TEST(NewEventAlias, Table) {
    struct Case {
        EventType type;
        // Milliseconds since the start of 1970. One millisecond outside the years -262143 to
        // 262142, even the name of the event type gives way to the fixed unknown text.
        std::int64_t time;
        const char* alias;
    };
    const Case cases[] = {
        {EventType::Race, 1773511500000, "Race 2026/03/14 18:05"},
        {EventType::Race, 1773511559999, "Race 2026/03/14 18:05"},
        {EventType::Practice, 0, "Free Practice 1970/01/01 00:00"},
        {EventType::Race, -1, "Race 1969/12/31 23:59"},
        {EventType::Qualifying, 951782400000, "Qualifying 2000/02/29 00:00"},
        {EventType::Race, -62167219200000, "Race 0/01/01 00:00"},
        {EventType::Race, -62198755200000, "Race -1/01/01 00:00"},
        {EventType::Race, 253402300799999, "Race 9999/12/31 23:59"},
        {EventType::Race, 8210266876799999, "Race 262142/12/31 23:59"},
        {EventType::Race, 8210266876800000, "unknown -/-/- -:-"},
        {EventType::Practice, -8334601228800000, "Free Practice -262143/01/01 00:00"},
        {EventType::Practice, -8334601228800001, "unknown -/-/- -:-"},
        {EventType::Race, std::numeric_limits<std::int64_t>::max(), "unknown -/-/- -:-"},
        {EventType::Race, std::numeric_limits<std::int64_t>::min(), "unknown -/-/- -:-"},
    };
    for (const auto& c : cases) EXPECT_EQ(new_event_alias(c.type, c.time), c.alias) << c.time;
}

// Halves round away from zero: 2.25 gives 22.5 tenths and is stored as 23, -2.25 as -23.
TEST(StoredTrackLength, TenthsRoundedInSinglePrecision) {
    struct Case {
        std::optional<float> posted;
        // Empty for a missing length, and for one whose tenths are not finite or do not fit 32
        // bits.
        std::optional<std::int32_t> stored;
    };
    const Case cases[] = {
        {12.34f, 123},
        {2.25f, 23},
        {-2.25f, -23},
        {0.05f, 1},
        {1e10f, std::nullopt},
        {214748364.0f, std::nullopt},  // 2147483648 after single-precision rounding
        {-214748364.8f, -2147483648},
        {std::numeric_limits<float>::quiet_NaN(), std::nullopt},
        {std::numeric_limits<float>::infinity(), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The -0.0f marks a missing length in the message; no case posts that value.
        EXPECT_EQ(stored_track_length(c.posted), c.stored) << (c.posted ? *c.posted : -0.0f);
    }
}

}  // namespace
