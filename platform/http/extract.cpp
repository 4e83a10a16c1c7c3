#include "platform/http/extract.h"


#include <fmt/format.h>

#include "platform/http/query.h"
#include "platform/common/text.h"

namespace platform::http {

namespace {

using text::iequals;
using text::trim;

bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s) {
        if (c <= 32 || c >= 127 || std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) !=
                                       std::string_view::npos) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool is_json_content_type(std::string_view content_type) {
    std::string_view essence = trim(content_type.substr(0, content_type.find(';')));
    auto slash = essence.find('/');
    if (slash == std::string_view::npos) return false;
    std::string_view type = essence.substr(0, slash);
    std::string_view subtype = essence.substr(slash + 1);
    if (!is_token(type) || !is_token(subtype) || !iequals(type, "application")) return false;
    if (iequals(subtype, "json")) return true;
    return subtype.size() > 5 && iequals(subtype.substr(subtype.size() - 5), "+json");
}

std::optional<Response> json_request_rejection(const Request& request) {
    auto content_type = request.header("content-type");
    if (!content_type || !is_json_content_type(*content_type)) {
        return Response::text(415, "Expected request with `Content-Type: application/json`");
    }
    if (request.body_too_large) {
        return Response::text(413, "Failed to buffer the request body: length limit exceeded");
    }
    return std::nullopt;
}

Response json_error_rejection(const JsonError& error) {
    if (error.kind == JsonErrorKind::Syntax) {
        return Response::text(400, fmt::format("Failed to parse the request body as JSON: {}", error.message));
    }
    return Response::text(
        422, fmt::format("Failed to deserialize the JSON body into the target type: {}", error.message));
}

namespace detail {

Expected<std::string, Response> path_text(const PathParams& params, std::string_view name) {
    auto raw = params.get(name);
    if (!raw) {
        return unexpected(Response::text(500, fmt::format("No path parameter `{}` on this route", name)));
    }
    return percent_decode(*raw, false);
}

Response path_rejection(std::string_view text, const char* type_name) {
    return Response::text(400, fmt::format("Invalid URL: Cannot parse `{}` to a `{}`", text, type_name));
}

}  // namespace detail

}  // namespace platform::http
