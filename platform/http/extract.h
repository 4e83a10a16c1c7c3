// Request extractors: a JSON body through a pluggable reader, and integer
// path parameters. Each yields the value or the framework's plain-text
// rejection ("text/plain; charset=utf-8").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/http/http.h"

namespace platform::http {

// Why a JSON reader refused a body.
enum class JsonErrorKind {
    Syntax,  // not JSON, or trailing characters: 400
    Data,    // JSON that does not fit the target type: 422
};

struct JsonError {
    JsonErrorKind kind = JsonErrorKind::Syntax;
    std::string message;
};

// "application/json", or "application/<anything>+json", parameters allowed.
bool is_json_content_type(std::string_view content_type);

// The rejection of a request whose body cannot be handed to a JSON reader:
// 415 without a JSON content type, then 413 when the body was too long.
std::optional<Response> json_request_rejection(const Request& request);

// 400 or 422 with the reader's message.
Response json_error_rejection(const JsonError& error);

// Reads the body with `reader`, a callable taking the body text and returning
// Expected<T, JsonError>.
template <class Reader>
auto json_body(const Request& request, Reader&& reader)
    -> Expected<std::decay_t<decltype(*reader(std::string_view{}))>, Response> {
    if (auto rejection = json_request_rejection(request)) return unexpected(std::move(*rejection));
    auto read = reader(std::string_view(request.body));
    if (!read) return unexpected(json_error_rejection(read.error()));
    return std::move(*read);
}

// The path parameter `name` as a signed 64-bit number; 400 "Invalid URL: ..." otherwise.
Expected<std::int64_t, Response> path_i64(const PathParams& params, std::string_view name);

}  // namespace platform::http
