// Paginated lists: the answer type and the paging procedure shared by the
// event list and the lap list.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/writer.h"
#include "platform/pg/pg.h"
#include "src/shared_types/pagination.h"

namespace tolvane_backend::api::http {

using shared_types::Pagination;

// One page of a list: the rows and the page numbers.
template <class T>
struct PaginatedResult {
    std::vector<T> data;
    Pagination pagination;
};

// {"data":[...],"pagination":{...}}
template <class Fields, class T>
void json_fields(Fields& field, const PaginatedResult<T>& r) {
    field("data", r.data);
    field("pagination", r.pagination);
}
template <class T>
void to_json(nlohmann::ordered_json& j, const PaginatedResult<T>& r) {
    j = platform::json::object_tree(r);
}

// The list's query: fixed SQL text of the endpoint and its bound parameters.
struct BaseQuery {
    std::string select;            // SELECT ... FROM ... WHERE ...: no ORDER BY, LIMIT or OFFSET
    std::string order_by;          // "ORDER BY ...", or empty
    platform::pg::Params params;   // $1, $2, ... of `select`
};

// Rows asked of the database per page: 1 for a limit of 0, at most 1000.
std::uint64_t page_size(std::uint64_t limit);

// Pages needed for `items` rows of `size` (> 0) rows each.
std::uint64_t page_count(std::uint64_t items, std::uint64_t size);

// The number of the last page, counted from 0: pages - 1, or 0 without pages.
// Both lists answer it; a client with two pages is told that the last is 1.
std::uint64_t last_page(std::uint64_t pages);

// What the two statements of one page request gave.
struct PageRows {
    std::optional<platform::pg::QueryResult> rows;  // nothing when the data statement failed or was not run
    std::uint64_t size = 1;                         // page size used
    std::uint64_t pages = 0;                        // page count; 0 when the count statement failed
};

// Runs the data statement (LIMIT and OFFSET bound) and then the count
// statement. A failure gives no rows, or a count of 0, and one "[WARNING] "
// line; the answer stays 200. A page whose offset does not fit a signed
// 64-bit number has no rows.
boost::asio::awaitable<PageRows> fetch_page(platform::pg::Pool& db, const BaseQuery& base,
                                            const Pagination& request);

// Reports a row of a page that could not be read.
void report_unreadable_row(const platform::pg::Error& error);

// The paging procedure: `read_row` turns a row into T (a Result<T>); one row
// that cannot be read leaves the page empty (and is reported).
template <class ReadRow>
auto paginate(platform::pg::Pool& db, const BaseQuery& base, Pagination request, ReadRow read_row)
    -> boost::asio::awaitable<
        PaginatedResult<std::decay_t<decltype(*read_row(std::declval<const platform::pg::Row&>()))>>> {
    using T = std::decay_t<decltype(*read_row(std::declval<const platform::pg::Row&>()))>;
    PageRows page = co_await fetch_page(db, base, request);
    PaginatedResult<T> result;
    if (page.rows) {
        for (const auto& row : *page.rows) {
            auto item = read_row(row);
            if (!item) {
                report_unreadable_row(item.error());
                result.data.clear();
                break;
            }
            result.data.push_back(std::move(*item));
        }
    }
    result.pagination = Pagination{request.page, page.size, last_page(page.pages)};
    co_return result;
}

}  // namespace tolvane_backend::api::http
