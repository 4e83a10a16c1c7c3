// Records read from results that are not whole table rows: strict by name.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/src/row_map.h"
#include "tests/db/db_fixture.h"

namespace {

using db_test::DbTest;
using tolvane_db::entity::RecordType;

// One field for each kind of conversion: a plain integer, an unsigned one with a narrower range
// than the bigint it is read from, a nullable value, an enum and an array. The names in the tuple,
// not the order of the members, decide which column fills which field.
struct Tally {
    std::int16_t driver = 0;
    std::uint32_t laps = 0;
    std::optional<std::int64_t> best;
    RecordType kind = RecordType::Track;
    std::vector<std::int16_t> ids;
    static constexpr auto fields = std::tuple{
        tolvane_db::field("driver", &Tally::driver), tolvane_db::field("laps", &Tally::laps),
        tolvane_db::field("best", &Tally::best), tolvane_db::field("kind", &Tally::kind),
        tolvane_db::field("ids", &Tally::ids)};
};

class RowMapTest : public DbTest {
protected:
    tolvane_db::Result<std::vector<Tally>> read(const std::string& sql) {
        return run(tolvane_db::query_records<Tally>(*pool_, sql));
    }
};

}  // namespace

TEST_F(RowMapTest, ReadsEveryFieldByName) {
    sql("CREATE TYPE kind AS ENUM ('track', 'event', 'driver', 'car')");
    // The columns come in a different order from the fields, and ids2 matches none of them, so
    // extra columns are tolerated. The laps value 4294967295 is the largest that 32 unsigned bits
    // can hold.
    auto rows = read(
        "SELECT ids, 'car'::kind AS kind, NULL::bigint AS best, 4294967295::bigint AS laps, 3::smallint AS driver, "
        "ARRAY[1,-2]::smallint[] AS ids2 FROM (SELECT ARRAY[1,-2]::smallint[] AS ids) AS s");
    ASSERT_TRUE(rows) << rows.error().message;
    ASSERT_EQ(rows->size(), 1u);
    const auto& t = (*rows)[0];
    EXPECT_EQ(t.driver, 3);
    EXPECT_EQ(t.laps, 4294967295u);
    EXPECT_EQ(t.best, std::nullopt);
    // The enum type is called kind here, not record_type, and the value is still understood. The
    // other test passes the label as plain text.
    EXPECT_EQ(t.kind, RecordType::Car);
    EXPECT_EQ(t.ids, (std::vector<std::int16_t>{1, -2}));
}

TEST_F(RowMapTest, RefusesWhatDoesNotFitItsField) {
    // These three columns are valid throughout, so an error can only come from driver or laps.
    const std::string rest = ", 1::bigint AS best, 'track' AS kind, ARRAY[]::smallint[] AS ids";
    struct Case {
        std::string select;
        std::string error;
    };
    // The two laps values lie just outside the range on either side: -1 is below zero, and
    // 4294967296 is one more than the largest value that fits.
    const Case cases[] = {
        {"SELECT 1::smallint AS drivr, 2::bigint AS laps" + rest, "The result has no column 'driver'"},
        {"SELECT NULL::smallint AS driver, 2::bigint AS laps" + rest, "Unexpected NULL in column 'driver'"},
        {"SELECT 1::smallint AS driver, -1::bigint AS laps" + rest, "The value -1 of column 'laps' does not fit its field"},
        {"SELECT 1::smallint AS driver, 4294967296::bigint AS laps" + rest,
         "The value 4294967296 of column 'laps' does not fit its field"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.select);
        auto rows = read(c.select);
        ASSERT_FALSE(rows);
        EXPECT_EQ(rows.error().message, c.error);
    }
    // The columns are found once per result: every row reads from the same
    // places, and a later row that does not fit fails the whole read.
    auto many = read("SELECT d::smallint AS driver, 0::bigint AS laps" + rest +
                     " FROM generate_series(1, 3) AS d ORDER BY d");
    ASSERT_TRUE(many) << many.error().message;
    ASSERT_EQ(many->size(), 3u);
    EXPECT_EQ((*many)[2].driver, 3);
    // CASE without ELSE yields NULL, so the rows carry 1, 2 and NULL. The two good rows are not
    // handed back: the caller gets the error alone.
    auto late = read("SELECT CASE WHEN d < 3 THEN d END::smallint AS driver, 0::bigint AS laps" + rest +
                     " FROM generate_series(1, 3) AS d ORDER BY d");
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message, "Unexpected NULL in column 'driver'");
    // No rows: an empty list, not an error.
    auto none = read("SELECT 1::smallint AS driver, 2::bigint AS laps" + rest + " WHERE false");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}
