// How this API documents its routes: the conventions every operation follows.
//
//   Operation op = api::operation("get_car");
//   op.parameter(api::query_param("id", kRequired, "Car ID, required", ref<std::int16_t>()))
//     .response("200", api::success(Schema::null_or(ref<cars::Model>())));
#pragma once

#include <string>

#include "platform/openapi/components.h"
#include "platform/openapi/document.h"

namespace tolvane_backend::api {

// An operation named after its handler.
platform::openapi::Operation operation(std::string handler_name);

// A parameter of the query string, or a "{name}" segment of the path (always required).
platform::openapi::Parameter query_param(std::string name, platform::openapi::Requirement requirement,
                                         std::string description, platform::openapi::Schema schema);
platform::openapi::Parameter path_param(std::string name, std::string description, platform::openapi::Schema schema);

// The success answer: "Success" with the JSON body `schema`.
platform::openapi::Response success(platform::openapi::Schema schema);

// An answer in plain text: `description`, "text/plain" with a string body.
platform::openapi::Response plain_text(std::string description);

// An answer without a body (and without a Content-Type): `description` only.
platform::openapi::Response no_content(std::string description);

}  // namespace tolvane_backend::api
