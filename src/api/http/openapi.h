// GET /api/v2/lap in the OpenAPI document, and the page of a paginated list
// as a component schema.
#pragma once

#include <string>
#include <vector>

#include "src/api/http/paginated_result.h"
#include "db/src/entity/openapi.h"
#include "platform/openapi/components.h"
#include "src/shared_types/openapi.h"

namespace tolvane_backend::api::http {

// The documentation of `api_get_lap`.
struct __path_api_get_lap {
    static platform::openapi::Operation operation();
    static void schemas(platform::openapi::SchemaList& list);
};

}  // namespace tolvane_backend::api::http

namespace platform::openapi {

// A page of T: named after its list ("PaginatedResult_Vec_entity.laps.Lap"),
// the rows' schema written in place under "data", the page numbers by reference.
template <class T>
struct ToSchema<tolvane_backend::api::http::PaginatedResult<T>> {
    static std::string name() { return "PaginatedResult_" + name_of<std::vector<T>>(); }
    static Schema compose() {
        Schema page = Schema::object();
        page.property("data", openapi::compose<std::vector<T>>(), kRequired);
        page.property("pagination", ref<tolvane_backend::shared_types::Pagination>(), kRequired);
        return page;
    }
    static void schemas(SchemaList& list) {
        push<tolvane_backend::shared_types::Pagination>(list);
        ToSchema<std::vector<T>>::schemas(list);
    }
};

}  // namespace platform::openapi
