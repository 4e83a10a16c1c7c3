// The interactive documentation viewer (Swagger UI) and the OpenAPI document
// it shows, served beside an application's routes.
//
//   GET <base>                    303 See Other to <base>/
//   GET <base>/, <base>/index.html the viewer's page, set to show <document>
//   GET <base>/<file>             one of the viewer's files (scripts, styles, icons)
//   GET <document>                the document as compact JSON (application/json)
//
// The files are built into the program; nothing is read from the file system,
// and every other path below <base> is left to the router's 404. Files carry
// a strong ETag (their SHA-256) and are revalidated: a matching If-None-Match
// is answered 304 without a body.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http.h"
#include "platform/openapi/document.h"

namespace platform::swagger_ui {

struct Config {
    std::string base_path;      // "/api/swagger-ui": begins with '/', no trailing '/'
    std::string document_path;  // "/api/openapi.json"
};

// One file of the viewer, as built into the program.
struct File {
    std::string_view name;  // "swagger-ui-bundle.js"
    std::string_view content_type;
    std::string_view bytes;
    std::string_view etag;  // quoted
};

// The viewer's files built into the program.
const std::vector<File>& files();

// The viewer's routes and the document's route. The document is written anew
// for every request from the shared, unchanging `document`.
http::Router router(const Config& config, std::shared_ptr<const openapi::OpenApi> document);

}  // namespace platform::swagger_ui
