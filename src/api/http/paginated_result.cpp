/*
 * Reads one page of a list and works out how many pages the list has. The requested limit is first
 * clamped to a page size, which then drives the LIMIT, the OFFSET and the page count. The data and
 * count statements are queued together, run once and taken separately, so either can fail without
 * losing the other's result.
 */
#include "src/api/http/paginated_result.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "db/src/crud.h"
#include "src/diagnostics.h"

namespace tolvane_backend::api::http {

std::uint64_t page_size(std::uint64_t limit) { return limit == 0 ? 1 : std::min<std::uint64_t>(limit, 1000); }

// Rounds up by the remainder: 1001 items at size 500 give 2 + 1 = 3 pages. A size of 0 would
// divide by zero; page_size() never returns it.
std::uint64_t page_count(std::uint64_t items, std::uint64_t size) {
    return items / size + (items % size != 0 ? 1 : 0);
}

// The test keeps 0 - 1 from wrapping around to a huge unsigned number.
std::uint64_t last_page(std::uint64_t pages) { return pages >= 1 ? pages - 1 : 0; }

void report_unreadable_row(const platform::pg::Error& error) {
    diagnostics::warning(fmt::format("Error reading a row of a page from database: {}", error.message));
}

boost::asio::awaitable<PageRows> fetch_page(platform::pg::Pool& db, const BaseQuery& base,
                                            const Pagination& request) {
    PageRows out;
    out.size = page_size(request.limit);

    // The page and the count go out together: one round trip for both.
    tolvane_db::Reads reads;
    // Stays empty when the data statement is skipped; the count still runs, so the client learns
    // the real page count.
    std::optional<std::size_t> page_read;
    // OFFSET is a signed 64-bit number: a page beyond it cannot hold rows.
    constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Dividing the maximum avoids the overflow that multiplying first could cause. At size 1000
    // the highest page let through is 9223372036854775.
    if (request.page <= kMaxOffset / out.size) {
        const auto size = static_cast<std::int64_t>(out.size);
        const auto offset = static_cast<std::int64_t>(request.page * out.size);
        // A copy, because the count statement below needs the parameters without LIMIT and OFFSET.
        // With two filters n is 2, and the added placeholders become $3 and $4.
        platform::pg::Params params = base.params;
        const auto n = params.size();
        params.emplace_back(size);
        params.emplace_back(offset);
        page_read = reads.add(fmt::format("{} {} LIMIT ${} OFFSET ${}", base.select, base.order_by, n + 1, n + 2),
                              std::move(params));
    }
    const auto count_read =
        reads.add(fmt::format("SELECT COUNT(*) AS num_items FROM ({}) AS \"sub_query\"", base.select), base.params);
    co_await reads.run(db);

    if (page_read) {
        auto rows = co_await reads.take(*page_read);
        if (rows) {
            out.rows = std::move(*rows);
        } else {
            diagnostics::warning(fmt::format("Error reading a page from database: {}", rows.error().message));
        }
    }
    auto counted = co_await reads.take(count_read);
    std::uint64_t items = 0;
    if (!counted) {
        diagnostics::warning(fmt::format("Error counting the rows of a page in database: {}", counted.error().message));
    } else if (!counted->empty()) {
        auto value = (*counted)[0].get_opt<std::int64_t>("num_items");
        // An unreadable, null or negative count leaves items at 0, which gives 0 pages.
        if (value && *value && **value > 0) items = static_cast<std::uint64_t>(**value);
    }
    out.pages = page_count(items, out.size);
    co_return out;
}

}  // namespace tolvane_backend::api::http
