/*
 * Checks how the laps of an event turn into points per driver: more laps rank first, then the
 * smaller summed time, then the smaller id, and the place picks an entry from the points table.
 * Small helpers build laps from a driver, a count and a total, so that a case can be written as
 * one line. The table-driven test sends the same laps through the single-driver call and through
 * the bulk call, on pointers and on values, and requires equal results.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "src/shared_types/points.h"

namespace {

using tolvane_backend::shared_types::evaluate_event_points;
using tolvane_backend::shared_types::evaluate_event_points_all;
using tolvane_backend::shared_types::EVENT_POINTS;
using Lap = tolvane_db::entity::laps::Model;

// The two sector times are filler: time / 3 twice does not add up to time. What the tests rank by
// is total_time.
Lap lap(std::int16_t driver, std::int32_t time, std::int16_t number = 1, std::int64_t event = 1) {
    Lap l{};
    l.event_id = event;
    l.lap = number;
    l.driver_id = driver;
    l.sector_times = {time / 3, time / 3};
    l.total_time = time;
    return l;
}

// `count` laps whose times add up to `total`.
void add_laps(std::vector<Lap>& laps, std::int16_t driver, int count, std::int32_t total) {
    for (int i = 0; i < count; ++i) {
        // The first lap takes the remainder, so the sum is exact: 1000 over 19 laps is 52 each
        // with 12 left over, and 64 + 18 * 52 = 1000. A count of 0 never gets here, so there is no
        // division by zero.
        const std::int32_t t = total / count + (i == 0 ? total % count : 0);
        laps.push_back(lap(driver, t, static_cast<std::int16_t>(i + 1)));
    }
}

// A driver without laps still gets an entry, with 0 points. The library has a function of the same
// name that looks up one driver in a bulk result; the test below calls that one by its qualified
// name.
std::map<std::int16_t, std::int16_t> points_of(const std::vector<Lap>& laps, std::vector<std::int16_t> drivers) {
    std::map<std::int16_t, std::int16_t> out;
    for (auto d : drivers) out[d] = evaluate_event_points(laps, d);
    return out;
}

TEST(EventPoints, Table) {
    EXPECT_EQ(EVENT_POINTS, (std::array<std::int16_t, 7>{25, 18, 15, 12, 10, 8, 0}));
}

// Four drivers; equal lap counts go to the smaller summed time.
TEST(EventPoints, WorkedExample) {
    // Driver 12 wins with 11 laps despite the largest sum. 7 and 5 both have 10 laps, so 295000
    // goes before 300000. 9 has the smallest sum but only 9 laps and comes fourth; 3 has no laps
    // and gets 0.
    std::vector<Lap> laps;
    add_laps(laps, 5, 10, 300000);
    add_laps(laps, 7, 10, 295000);
    add_laps(laps, 9, 9, 250000);
    add_laps(laps, 12, 11, 400000);
    EXPECT_EQ(points_of(laps, {12, 7, 5, 9, 3}),
              (std::map<std::int16_t, std::int16_t>{{12, 25}, {7, 18}, {5, 15}, {9, 12}, {3, 0}}));
}

TEST(EventPoints, PlacesByLapCountThenTime) {
    struct Case {
        const char* name;
        std::vector<std::tuple<std::int16_t, int, std::int32_t>> drivers;  // id, laps, summed time
        std::map<std::int16_t, std::int16_t> expected;
    };
    const Case cases[] = {
        {"more laps beat a smaller sum", {{1, 12, 400000}, {2, 11, 100000}}, {{1, 25}, {2, 18}}},
        {"equal laps: smaller sum first", {{1, 10, 300000}, {2, 10, 295000}}, {{1, 18}, {2, 25}}},
        {"seven drivers",
         {{1, 20, 1000}, {2, 19, 1000}, {3, 18, 1000}, {4, 17, 1000}, {5, 16, 1000}, {6, 15, 1000}, {7, 14, 1000}},
         {{1, 25}, {2, 18}, {3, 15}, {4, 12}, {5, 10}, {6, 8}, {7, 0}}},
        {"places after the seventh",
         {{1, 9, 10}, {2, 8, 10}, {3, 7, 10}, {4, 6, 10}, {5, 5, 10}, {6, 4, 10}, {7, 3, 10}, {8, 2, 10}, {9, 1, 10}},
         {{1, 25}, {6, 8}, {7, 0}, {8, 0}, {9, 0}}},
        {"one driver, one lap", {{4, 1, 9000}}, {{4, 25}}},
        {"driver without laps among others", {{1, 3, 100}}, {{1, 25}, {2, 0}}},
        {"full tie: smaller id first", {{9, 5, 5000}, {3, 5, 5000}, {6, 4, 100}}, {{3, 25}, {9, 18}, {6, 15}}},
        {"negative ids and times compare signed", {{-2, 2, -50}, {1, 2, 50}}, {{-2, 25}, {1, 18}}},
    };
    for (const auto& c : cases) {
        std::vector<Lap> laps;
        for (const auto& [id, count, total] : c.drivers) add_laps(laps, id, count, total);
        // The expected map may leave drivers out: the nine-driver case names only the first place
        // and the last four.
        for (const auto& [driver, points] : c.expected) {
            EXPECT_EQ(evaluate_event_points(laps, driver), points) << c.name << ", driver " << driver;
        }
        // Every driver's points at once: the same, each driver with laps once, by id.
        std::vector<const Lap*> refs;
        // The pointers refer to elements of laps, which is complete by now. Adding a lap after
        // this could move the elements and leave the pointers dangling.
        for (const auto& l : laps) refs.push_back(&l);
        std::map<std::int16_t, std::int16_t> each;
        std::vector<std::int16_t> order;
        // Built from drivers that have laps, so the map comparison below also requires that the
        // bulk result leaves out a driver without any.
        for (const auto& [id, count, total] : c.drivers) each[id] = evaluate_event_points(laps, id);
        std::map<std::int16_t, std::int16_t> all;
        for (const auto& p : evaluate_event_points_all(refs)) {
            order.push_back(p.driver);
            all[p.driver] = p.points;
        }
        EXPECT_EQ(all, each) << c.name;
        const auto by_value = evaluate_event_points_all(laps);
        for (const auto& [driver, points] : c.expected) {
            // The lookup has to give 0 for a driver missing from the bulk result, such as driver 2
            // in the case with a driver without laps.
            EXPECT_EQ(tolvane_backend::shared_types::points_of(by_value, driver), points) << c.name << ", " << driver;
        }
        // A driver returned twice would be merged in the map, but would make order longer than
        // all.
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end()) && order.size() == all.size()) << c.name;
    }
}

TEST(EventPoints, EmptyListGivesNothing) {
    EXPECT_EQ(evaluate_event_points(std::vector<Lap>{}, 1), 0);
}

// A full tie is settled the same way whatever order the laps come in.
TEST(EventPoints, TieDoesNotDependOnLapOrder) {
    // Both drivers have two laps with a sum of 200, so only the id can decide, and 2 goes before
    // 8.
    std::vector<Lap> laps = {lap(8, 100), lap(2, 100), lap(8, 100), lap(2, 100)};
    std::vector<Lap> reversed(laps.rbegin(), laps.rend());
    for (const auto& list : {laps, reversed}) {
        EXPECT_EQ(evaluate_event_points(list, 2), 25);
        EXPECT_EQ(evaluate_event_points(list, 8), 18);
    }
}

// Only driver_id and total_time count; the list of references gives the same.
TEST(EventPoints, ReadsOnlyDriverAndTime) {
    // Both lists agree lap by lap in driver and time but not in lap number or event. The laps in b
    // even name three different events and still count together, so picking out the laps of one
    // event is up to the caller.
    std::vector<Lap> a = {lap(1, 500, 1, 10), lap(2, 400, 1, 10), lap(1, 500, 2, 10)};
    std::vector<Lap> b = {lap(1, 500, 7, 99), lap(2, 400, 3, 55), lap(1, 500, 9, 12)};
    b[0].sector_times = {};
    std::vector<const Lap*> refs;
    for (const auto& l : b) refs.push_back(&l);
    for (std::int16_t d : {1, 2}) {
        EXPECT_EQ(evaluate_event_points(a, d), evaluate_event_points(b, d));
        EXPECT_EQ(evaluate_event_points(refs, d), evaluate_event_points(b, d));
    }
    // Driver 1 has two laps with a sum of 1000 and beats the single lap of 400, so the comparisons
    // above did not just match zeros.
    EXPECT_EQ(evaluate_event_points(a, 1), 25);
}

// Sums wrap in 32 bits: two laps of 2^31-1 sum to -2, which ranks before 1.
TEST(EventPoints, LapTimesSumWithWrapping) {
    // 2 * 2147483647 is 4294967294, which is 2^32 - 2 and reads as -2 in a signed 32-bit value.
    // The lap of 0 gives driver 2 two laps as well, so that time decides. Plain signed addition
    // would be undefined behaviour here.
    std::vector<Lap> laps = {lap(1, 2147483647), lap(1, 2147483647), lap(2, 1), lap(2, 0)};
    EXPECT_EQ(evaluate_event_points(laps, 1), 25);
    EXPECT_EQ(evaluate_event_points(laps, 2), 18);
}

}  // namespace
