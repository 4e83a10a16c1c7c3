// Page size, last-page rules, and the paging procedure on a real database.
#include "platform/common/asio.h"  // before any Asio header

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "src/api/http/paginated_result.h"
#include "platform/pg/pg.h"
#include "tests/support/run_awaitable.h"
#include "tests/support/test_db.h"

namespace asio = boost::asio;
namespace pg = platform::pg;
using namespace tolvane_backend::api::http;
using test_support::run_awaitable;

// Checks the page arithmetic on its own, then paginate() against a real table of 250 rows. The
// PagingDb tests share one database, created once for the suite, and they just read from it, so
// they do not depend on their order. Each request goes through page(), which opens a pool, runs
// paginate() and returns the ids with the pagination block. Expected values follow from the ids
// being 1 to 250 without gaps.
TEST(Paging, PageSizeAndLastPageRules) {
    // The limit is clamped to 1 to 1000: 0 becomes 1, and anything above 1000 becomes 1000.
    EXPECT_EQ(page_size(0), 1u);
    EXPECT_EQ(page_size(1), 1u);
    EXPECT_EQ(page_size(100), 100u);
    EXPECT_EQ(page_size(1000), 1000u);
    EXPECT_EQ(page_size(1001), 1000u);
    EXPECT_EQ(page_size(UINT64_MAX), 1000u);

    struct Case {
        std::uint64_t items, size, pages, last;
    };
    // Columns are items, size, pages and last. Pages round up and last counts from zero, so 101
    // items at 100 give 2 pages and last 1; zero items give last 0, not 0 - 1. In the UINT64_MAX
    // row, rounding up with (items + size - 1) / size would wrap to 998 / 1000 = 0 pages.
    const Case cases[] = {
        {0, 100, 0, 0},   {1, 100, 1, 0},        {100, 100, 1, 0},
        {101, 100, 2, 1}, {250, 100, 3, 2},      {250, 1, 250, 249},
        {UINT64_MAX, 1000, UINT64_MAX / 1000 + 1, UINT64_MAX / 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.items);
        auto pages = page_count(c.items, c.size);
        EXPECT_EQ(pages, c.pages);
        EXPECT_EQ(last_page(pages), c.last);
    }
}

namespace {

class PagingDb : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. With grp = n % 2, the table has 125 rows in
    // group 0 and 125 in group 1, and no other group.
    static void SetUpTestSuite() {
        database_ = new std::string(test_support::create_database("http_paging"));
        test_support::sql(*database_,
                          "CREATE TABLE items (id bigint PRIMARY KEY, grp integer NOT NULL);"
                          "INSERT INTO items SELECT n, n % 2 FROM generate_series(1, 250) AS n;");
    }
    static void TearDownTestSuite() {
        delete database_;
        database_ = nullptr;
    }

    // Runs the paging procedure on a fresh pool; "data" holds the ids.
    PaginatedResult<std::int64_t> page(const BaseQuery& base, Pagination request) {
        // Capturing by reference is enough here, since base and request outlive the call whose
        // result is returned. The pool is opened inside the coroutine because it needs the
        // executor the coroutine runs on.
        return run_awaitable([&]() -> asio::awaitable<PaginatedResult<std::int64_t>> {
            auto pool = co_await pg::Pool::open(co_await asio::this_coro::executor,
                                                test_support::database_uri(*database_));
            // Throws so that a failed connection is not mistaken for an empty page, which several
            // tests expect.
            if (!pool) throw std::runtime_error(pool.error().message);
            // Reads column 0 as a 64-bit integer, so a query passed to page() has to select a
            // bigint first.
            auto read_id = [](const pg::Row& row) { return row.get<std::int64_t>(0); };
            co_return co_await paginate(**pool, base, request, read_id);
        });
    }

    // Both ends are included: ids_down(250, 151) gives 100 ids. It gives none when from is below
    // to.
    static std::vector<std::int64_t> ids_down(std::int64_t from, std::int64_t to) {
        std::vector<std::int64_t> out;
        for (auto i = from; i >= to; --i) out.push_back(i);
        return out;
    }

    static std::string* database_;
};
std::string* PagingDb::database_ = nullptr;

// With descending ids, page p of size s starts at id 250 - p * s: page 2 of 100 starts at 50.
const BaseQuery kAll{"SELECT id, grp FROM items", "ORDER BY id DESC", {}};

}  // namespace

TEST_F(PagingDb, PagesOfTheWholeTable) {
    struct Case {
        Pagination request;
        std::vector<std::int64_t> ids;
        Pagination answer;
    };
    // Columns are the request, the ids and the pagination answered. The answer carries the clamped
    // limit: page 5 with limit 0 becomes size 1, so it skips 5 rows, returns id 245 and has last
    // 249. Limit 5000 becomes 1000, which fits the table on one page.
    const Case cases[] = {
        {{0, 100, {}}, ids_down(250, 151), {0, 100, 2}},
        {{2, 100, {}}, ids_down(50, 1), {2, 100, 2}},
        {{3, 100, {}}, {}, {3, 100, 2}},  // past the end: no rows, the same last page
        {{5, 0, {}}, {245}, {5, 1, 249}},
        {{0, 5000, {}}, ids_down(250, 1), {0, 1000, 0}},
        {{1, 100, 7}, ids_down(150, 51), {1, 100, 2}},  // a "last" sent by the client has no effect
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.page);
        auto result = page(kAll, c.request);
        EXPECT_EQ(result.data, c.ids);
        EXPECT_EQ(result.pagination, c.answer);
    }
}

TEST_F(PagingDb, BoundParametersFilterBothStatements) {
    // The parameter types match the columns: grp is integer and id is bigint. The filter leaves
    // ids 9, 7, 5, 3 and 1. A count that ignored it would see 250 rows and answer last 124 instead
    // of 2.
    const BaseQuery odd{"SELECT id, grp FROM items WHERE grp = $1 AND id <= $2", "ORDER BY id DESC",
                        {std::int32_t{1}, std::int64_t{10}}};
    auto first = page(odd, {0, 2, {}});
    EXPECT_EQ(first.data, (std::vector<std::int64_t>{9, 7}));
    EXPECT_EQ(first.pagination.last, 2u);  // 5 rows, 3 pages

    // No row has grp 7, so both statements succeed with nothing to show; an empty result has last
    // 0.
    const BaseQuery none{"SELECT id, grp FROM items WHERE grp = $1", "ORDER BY id DESC", {std::int32_t{7}}};
    auto empty = page(none, {0, 100, {}});
    EXPECT_TRUE(empty.data.empty());
    EXPECT_EQ(empty.pagination.last, 0u);
}

TEST_F(PagingDb, OffsetBeyondSigned64BitGivesAnEmptyPageAndStillCounts) {
    // The largest offset that fits a signed 64-bit value, 9223372036854775807. The requests lie on
    // both sides of it: max_offset / 1000 + 1 at size 1000 gives 9223372036854776000, just too
    // large, while max_offset / 1000 gives 9223372036854775000, which fits but lies past the
    // table. Limit 0 becomes size 1 and hits the bound exactly.
    const std::uint64_t max_offset = std::numeric_limits<std::int64_t>::max();
    // 184467440737095517 * 100 wraps around 2^64 to 84: unchecked, it would answer rows 85 to 184.
    for (Pagination request : {Pagination{184467440737095517u, 100, {}}, Pagination{UINT64_MAX, 100, {}},
                               Pagination{max_offset / 1000 + 1, 1000, {}}, Pagination{max_offset, 0, {}},
                               Pagination{max_offset / 1000, 1000, {}}}) {
        SCOPED_TRACE(request.page);
        auto result = page(kAll, request);
        EXPECT_TRUE(result.data.empty());
        EXPECT_EQ(result.pagination.page, request.page);
        // The last page still comes from the 250 rows: 2 at size 100, 0 at size 1000 and 249 at
        // size 1.
        EXPECT_EQ(result.pagination.last, last_page(page_count(250, page_size(request.limit))));
    }
}

TEST_F(PagingDb, FailuresGiveEmptyDataOrCountZeroWithOneWarningEach) {
    // Counts the lines ended by a newline and checks the prefix of each one, so other output on
    // stderr fails the test too.
    auto warnings = [](const std::string& text) {
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        for (const auto& line : lines) EXPECT_TRUE(line.starts_with("[WARNING] ")) << line;
        return lines.size();
    };

    // The ORDER BY uses the parameter, the SELECT does not: the data statement
    // works, the count statement is refused by the server.
    const BaseQuery count_fails{"SELECT id FROM items", "ORDER BY id * $1 DESC", {std::int64_t{1}}};
    testing::internal::CaptureStderr();
    auto rows_only = page(count_fails, {0, 3, {}});
    EXPECT_EQ(warnings(testing::internal::GetCapturedStderr()), 1u);
    EXPECT_EQ(rows_only.data, (std::vector<std::int64_t>{250, 249, 248}));
    // The failed count is taken as 0, so last is 0 even though three rows came back.
    EXPECT_EQ(rows_only.pagination, (Pagination{0, 3, 0}));

    const BaseQuery both_fail{"SELECT id FROM no_such_table", "", {}};
    testing::internal::CaptureStderr();
    auto nothing = page(both_fail, {0, 100, {}});
    // Two warnings show that the failure of one statement does not keep the other from being
    // tried.
    EXPECT_EQ(warnings(testing::internal::GetCapturedStderr()), 2u);
    EXPECT_TRUE(nothing.data.empty());
    EXPECT_EQ(nothing.pagination, (Pagination{0, 100, 0}));

    // A row that cannot be read empties the page; the count stands.
    const BaseQuery null_ids{"SELECT NULL::bigint AS id FROM items", "", {}};
    testing::internal::CaptureStderr();
    auto unread = page(null_ids, {0, 10, {}});
    EXPECT_EQ(warnings(testing::internal::GetCapturedStderr()), 1u);
    EXPECT_TRUE(unread.data.empty());
    EXPECT_EQ(unread.pagination.last, 24u);
}
