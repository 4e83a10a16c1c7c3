/*
 * Writes a page request as JSON and defines how its query keys are read.
 */
#include "src/shared_types/pagination.h"

#include <string>

namespace tolvane_backend::shared_types {

void to_json(nlohmann::ordered_json& j, const Pagination& p) { j = platform::json::object_tree(p); }

const platform::http::QueryFields<Pagination>& pagination_query_fields() {
    namespace http = platform::http;
    // Built once, on the first call, and kept until the program ends, so callers may hold on to
    // the reference.
    static const auto fields = http::query_fields<Pagination>(http::defaulted("page", &Pagination::page),
                                                              http::defaulted("limit", &Pagination::limit),
                                                              http::optional("last", &Pagination::last));
    return fields;
}

}  // namespace tolvane_backend::shared_types
