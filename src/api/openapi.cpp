/*
 * Small builders that give the operations of all modules the same shape. Each takes its arguments
 * by value and moves them into the document type, so callers can pass temporaries without extra
 * copies.
 */
#include "src/api/openapi.h"

namespace tolvane_backend::api {

namespace oa = platform::openapi;

oa::Operation operation(std::string handler_name) {
    oa::Operation op;
    op.id(std::move(handler_name));
    return op;
}

oa::Parameter query_param(std::string name, oa::Requirement requirement, std::string description, oa::Schema schema) {
    // The document stores a plain flag, so the requirement is reduced to a comparison with
    // kRequired.
    return oa::Parameter{std::move(name), oa::ParameterIn::Query, std::move(description), requirement == oa::kRequired,
                         std::move(schema), std::nullopt};
}

oa::Parameter path_param(std::string name, std::string description, oa::Schema schema) {
    // Required is fixed to true, as OpenAPI demands for path parameters.
    return oa::Parameter{std::move(name), oa::ParameterIn::Path, std::move(description), true, std::move(schema),
                         std::nullopt};
}

oa::Response success(oa::Schema schema) {
    return oa::Response{"Success", {{"application/json", oa::MediaType{std::move(schema)}}}};
}

oa::Response plain_text(std::string description) {
    return oa::Response{std::move(description), {{"text/plain", oa::MediaType{oa::Schema::string()}}}};
}

// The empty content map is what leaves out both body and media type.
oa::Response no_content(std::string description) { return oa::Response{std::move(description), {}}; }

}  // namespace tolvane_backend::api
