/*
 * Checks what a handler takes from a request and turns a failure into a plain-text answer. For a
 * JSON body, the content type is parsed before the size mark is looked at, and an error from the
 * reader is then mapped to its status. For a path parameter, the raw segment is looked up and
 * percent-decoded, and a text that does not parse is answered with the name of the wanted type.
 * The functions share no state.
 */
#include "platform/http/extract.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/http/query.h"
#include "platform/common/text.h"

namespace platform::http {

namespace {

using text::iequals;
using text::trim;

// The characters of an HTTP token. Spaces, control characters and bytes from 127 up fail the range
// check, the separators fail the search.
bool is_tchar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 32 && u < 127 && std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_tchar); }

// Visible ASCII, spaces and tabs: what a header value may hold as text.
bool is_header_text(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return c == '\t' || (u >= 32 && u < 127);
    });
}

// The parameters of a media type, from its first ';': *( OWS ";" OWS [ name "=" value ] ),
// the value a token or a quoted string.
bool parameters_parse(std::string_view rest) {
    std::size_t i = 0;
    auto skip_blanks = [&] {
        while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
    };
    auto skip_token = [&] {
        const auto start = i;
        while (i < rest.size() && is_tchar(rest[i])) ++i;
        return i > start;
    };
    // Each round takes one parameter. In `; charset=utf-8` it passes the ';', the name, the '='
    // and the value, and the next round finds the end. `; charset` fails for want of '=', as does
    // a blank before it.
    for (;;) {
        skip_blanks();
        if (i == rest.size()) return true;
        if (rest[i] != ';') return false;
        ++i;
        skip_blanks();
        if (i == rest.size() || rest[i] == ';') continue;  // an empty parameter
        if (!skip_token() || i == rest.size() || rest[i] != '=') return false;
        ++i;
        if (i < rest.size() && rest[i] == '"') {
            for (++i;; ++i) {
                if (i == rest.size()) return false;
                if (rest[i] == '"') break;
                // A backslash takes the next character with it, so an escaped quote does not end
                // the value; with nothing after it, the value is malformed.
                if (rest[i] == '\\' && ++i == rest.size()) return false;
            }
            ++i;
        } else if (!skip_token()) {
            return false;
        }
    }
}

}  // namespace

bool is_json_content_type(std::string_view content_type) {
    if (!is_header_text(content_type)) return false;
    const auto semicolon = content_type.find(';');
    // Without a ';' the length is npos, and substr takes the whole value.
    std::string_view essence = trim(content_type.substr(0, semicolon));
    auto slash = essence.find('/');
    if (slash == std::string_view::npos) return false;
    std::string_view type = essence.substr(0, slash);
    std::string_view subtype = essence.substr(slash + 1);
    if (!is_token(type) || !is_token(subtype) || !iequals(type, "application")) return false;
    if (semicolon != std::string_view::npos && !parameters_parse(content_type.substr(semicolon))) return false;
    if (iequals(subtype, "json")) return true;
    // The length must exceed 5, so `application/+json` is refused while `application/problem+json`
    // passes.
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
    // Decoding comes before the integer is parsed: the segment `%34%32` reaches path_integer as
    // `42`.
    return percent_decode(*raw, false);
}

// path_integer passes the decoded text, so the message quotes that and not the raw segment.
Response path_rejection(std::string_view text, const char* type_name) {
    return Response::text(400, fmt::format("Invalid URL: Cannot parse `{}` to a `{}`", text, type_name));
}

}  // namespace detail

}  // namespace platform::http
