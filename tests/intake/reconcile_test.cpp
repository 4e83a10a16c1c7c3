// Sector reconciliation of a posted lap against the track's sector count.
#include <gtest/gtest.h>

#include <limits>

#include "src/smartrace/intake.h"

namespace {

using tolvane_backend::smartrace::lap::present_sector_times;
using tolvane_backend::smartrace::lap::SmartRaceLapData;
using tolvane_backend::smartrace::lap::validate;

using Times = std::vector<std::int32_t>;
using Opt = std::optional<std::int32_t>;
constexpr Opt none = std::nullopt;

// Each row feeds one lap through validate and checks three effects together: the text on stderr,
// the sector times left in the lap and its lap time. A change to the wording or order of the debug
// lines fails here too, because the text is compared whole.
TEST(Validate, Table) {
    struct Case {
        const char* what;
        // Limits which missing sectors get filled: with 1, an absent second sector stays absent
        // even though the sum is 8000 short.
        std::int16_t sectors;
        Opt s1, s2, s3;
        std::int32_t laptime;
        // Absent sectors are skipped, not stored as zero, so this can hold fewer than three values
        // and a later time moves forward.
        Times stored;            // sector times after reconciliation
        std::int32_t total;      // lap time after reconciliation
        std::string debug;       // the two debug lines, or nothing
    };
    // The difference is the sum minus the lap time, and its absolute value goes into every missing
    // sector the track has. With 10000 and 11000 against 33500 it is -12500, so the third becomes
    // 12500; with none present, all three become 30000. In the first row nothing is missing, so
    // the lap time gives way to the sum, 33000. The wrap row gives 2147483647 + 1 = -2147483648,
    // and taking away 5 wraps again to 2147483643.
    const Case cases[] = {
        {"all three present, sum differs", 3, 10000, 11000, 12000, 33500, {10000, 11000, 12000}, 33000,
         "[src/smartrace/lap:40:13] difference = -500\n[src/smartrace/lap:40:13] sum = 33000\n"},
        {"third missing gets the whole difference", 3, 10000, 11000, none, 33500, {10000, 11000, 12500}, 33500,
         "[src/smartrace/lap:40:13] difference = -12500\n[src/smartrace/lap:40:13] sum = 21000\n"},
        {"none present on three sectors", 3, none, none, none, 30000, {30000, 30000, 30000}, 30000,
         "[src/smartrace/lap:40:13] difference = -30000\n[src/smartrace/lap:40:13] sum = 0\n"},
        {"sum equals the lap time: nothing filled", 3, 10000, 20000, none, 30000, {10000, 20000}, 30000, ""},
        {"one-sector track, three present", 1, 10000, 10000, 10000, 31000, {10000, 10000, 10000}, 31000,
         "[src/smartrace/lap:40:13] difference = -1000\n[src/smartrace/lap:40:13] sum = 30000\n"},
        {"sector 2 absent on one sector", 1, 10000, none, 12000, 30000, {10000, 12000}, 30000,
         "[src/smartrace/lap:40:13] difference = -8000\n[src/smartrace/lap:40:13] sum = 22000\n"},
        {"two sectors, first missing", 2, none, 9000, none, 20000, {11000, 9000}, 20000,
         "[src/smartrace/lap:40:13] difference = -11000\n[src/smartrace/lap:40:13] sum = 9000\n"},
        {"sum above the lap time fills with the absolute value", 3, 20000, 15000, none, 30000,
         {20000, 15000, 5000}, 30000,
         "[src/smartrace/lap:40:13] difference = 5000\n[src/smartrace/lap:40:13] sum = 35000\n"},
        {"no sectors on a track without sectors keeps the lap time", 0, none, none, none, 30000, {30000}, 30000,
         "[src/smartrace/lap:40:13] difference = -30000\n[src/smartrace/lap:40:13] sum = 0\n"},
        {"sum wraps in 32 bits", 3, std::numeric_limits<std::int32_t>::max(), 1, none, 5, {2147483647, 1, 2147483643},
         5, "[src/smartrace/lap:40:13] difference = 2147483643\n[src/smartrace/lap:40:13] sum = -2147483648\n"},
        {"|INT32_MIN| is itself", 3, std::numeric_limits<std::int32_t>::min(), none, none, 0,
         {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min(),
          std::numeric_limits<std::int32_t>::min()},
         0, "[src/smartrace/lap:40:13] difference = -2147483648\n[src/smartrace/lap:40:13] sum = -2147483648\n"},
    };
    for (const auto& c : cases) {
        // Built anew for each row because validate changes the lap in place.
        SmartRaceLapData lap{1, c.laptime, c.s1, c.s2, c.s3};
        // Capture has to start before validate runs, and reading the text below ends it, so the
        // next row starts empty.
        testing::internal::CaptureStderr();
        validate(lap, c.sectors);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.debug) << c.what;
        EXPECT_EQ(present_sector_times(lap), c.stored) << c.what;
        EXPECT_EQ(lap.laptime_raw, c.total) << c.what;
    }
}

}  // namespace
