// Shared by the API document tests: the route table as documented, the
// document it gives, and a shared state for building routes without a database.
#pragma once

#include <string>
#include <vector>

#include "src/api/endpoint.h"
#include "src/api/mod.h"
#include "src/app_state.h"

namespace openapi_test {

// One route of the table with its documentation.
struct DocumentedRoute {
    platform::http::Method method;
    std::string path;
    tolvane_backend::api::Documentation doc;
};

// The nineteen routes in table order, each with the documentation it is
// registered with.
std::vector<DocumentedRoute> documented_table();

// The document the route table gives once every route carries its documentation.
tolvane_backend::api::ApiDocument expected_document();

// A shared state whose routes can be built and listed; no handler may run
// (there is no database behind it).
tolvane_backend::AppState state_without_database();

// The compact JSON text of a component of `document`; "" when it has none of that name.
std::string component_text(const tolvane_backend::api::ApiDocument& document, const std::string& name);

}  // namespace openapi_test
