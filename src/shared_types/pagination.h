// A page request of a paginated list, and the page numbers of its answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/http/query.h"
#include "platform/json/writer.h"

namespace tolvane_backend::shared_types {

struct Pagination {
    std::uint64_t page = 0;     // counted from 0
    std::uint64_t limit = 100;  // items per page
    std::optional<std::uint64_t> last;  // the last page, counted from 0

    bool operator==(const Pagination&) const = default;
};

// {"page":"0","limit":"100","last":null}: numbers as strings of decimal digits.
template <class Fields>
void json_fields(Fields& field, const Pagination& p) {
    field("page", std::to_string(p.page));
    field("limit", std::to_string(p.limit));
    field("last", p.last ? std::optional<std::string>(std::to_string(*p.last)) : std::nullopt);
}
void to_json(nlohmann::ordered_json& j, const Pagination& p);

// The query keys "page", "limit" and "last" (unsigned decimal; page and limit
// keep their defaults when absent), for flattening into a list query:
//   http::flatten(&EventQuery::pagination, shared_types::pagination_query_fields())
const platform::http::QueryFields<Pagination>& pagination_query_fields();

}  // namespace tolvane_backend::shared_types
