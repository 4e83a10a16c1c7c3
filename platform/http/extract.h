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
#include "platform/http/query.h"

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

// "application/json", or "application/<anything>+json", in any letter case.
// The value holds visible ASCII, spaces and tabs only, and its parameters, if
// any, parse as "; name=value" (the value a token or a quoted string).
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

namespace detail {
// "i16", "u64", ...: the integer type's short name, as the rejection text writes it.
template <class T>
constexpr const char* integer_name() {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
    constexpr bool s = std::is_signed_v<T>;
    switch (sizeof(T)) {
        case 1: return s ? "i8" : "u8";
        case 2: return s ? "i16" : "u16";
        case 4: return s ? "i32" : "u32";
        default: return s ? "i64" : "u64";
    }
}
// The raw segment of `name`, percent-decoded, or the 500 of a route without it.
Expected<std::string, Response> path_text(const PathParams& params, std::string_view name);
Response path_rejection(std::string_view text, const char* type_name);
}  // namespace detail

// The path parameter `name` as an integer of type T; otherwise 400
// "Invalid URL: Cannot parse `{segment}` to a `{i64|i16|...}`".
template <class T>
Expected<T, Response> path_integer(const PathParams& params, std::string_view name) {
    auto text = detail::path_text(params, name);
    if (!text) return unexpected(std::move(text).error());
    auto value = parse_integer<T>(*text);
    if (!value) return unexpected(detail::path_rejection(*text, detail::integer_name<T>()));
    return *value;
}

}  // namespace platform::http
