#include "platform/common/asio.h"  // before any Asio header

#include "platform/swagger_ui/swagger_ui.h"

#include <stdexcept>

#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

namespace platform::swagger_ui {

namespace {

namespace asio = boost::asio;

// The viewer's page: Swagger UI's own files, showing the one document.
std::string page(std::string_view document_path) {
    // The address as a JavaScript string; "</" is split so that no address
    // can end the script element.
    std::string address = nlohmann::json(std::string(document_path)).dump();
    for (std::size_t at = 0; (at = address.find("</", at)) != std::string::npos; at += 3) address.replace(at, 2, "<\\/");
    return R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="UTF-8">
<title>API documentation</title>
<link rel="stylesheet" type="text/css" href="./swagger-ui.css">
<link rel="stylesheet" type="text/css" href="./index.css">
<link rel="icon" type="image/png" href="./favicon-32x32.png" sizes="32x32">
<link rel="icon" type="image/png" href="./favicon-16x16.png" sizes="16x16">
</head>
<body>
<div id="swagger-ui"></div>
<script src="./swagger-ui-bundle.js" charset="UTF-8"></script>
<script>
window.onload = function () {
  window.ui = SwaggerUIBundle({
    url: )" + address + R"(,
    dom_id: "#swagger-ui",
    deepLinking: true,
    presets: [SwaggerUIBundle.presets.apis],
    layout: "BaseLayout"
  });
};
</script>
</body>
</html>
)";
}

// If-None-Match names `etag` (weak comparison), or is "*".
bool matches(std::string_view if_none_match, std::string_view etag) {
    while (!if_none_match.empty()) {
        auto comma = if_none_match.find(',');
        std::string_view tag = if_none_match.substr(0, comma);
        if_none_match = comma == std::string_view::npos ? std::string_view{} : if_none_match.substr(comma + 1);
        while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t')) tag.remove_prefix(1);
        while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t')) tag.remove_suffix(1);
        if (tag.starts_with("W/")) tag.remove_prefix(2);
        if (tag == "*" || tag == etag) return true;
    }
    return false;
}

http::Response file_answer(const http::Request& request, const File& file) {
    http::Response answer;
    answer.headers = {{"etag", std::string(file.etag)}, {"cache-control", "no-cache"}};
    auto condition = request.header("if-none-match");
    if (condition && matches(*condition, file.etag)) {
        answer.status = 304;
        return answer;
    }
    answer.status = 200;
    answer.content_type = std::string(file.content_type);
    answer.body = std::string(file.bytes);
    return answer;
}

asio::awaitable<http::Response> ready(http::Response answer) { co_return answer; }

asio::awaitable<http::Response> document_answer(std::shared_ptr<const openapi::OpenApi> document) {
    co_return http::Response::json(document->to_string());
}

}  // namespace

http::Router router(const Config& config, std::shared_ptr<const openapi::OpenApi> document) {
    if (!config.base_path.starts_with('/') || config.base_path.ends_with('/')) {
        throw std::invalid_argument("the viewer's base path begins with '/' and does not end with one");
    }
    http::Router routes;
    const std::string base = config.base_path;

    routes.add(http::Method::Get, base, [location = base + "/"](http::Request&, const http::PathParams&) {
        http::Response see_other = http::Response::empty(303);
        see_other.headers.push_back({"location", location});
        return ready(std::move(see_other));
    });

    auto html = std::make_shared<const std::string>(page(config.document_path));
    auto serve_page = [html](http::Request&, const http::PathParams&) {
        http::Response answer = http::Response::empty(200);
        answer.content_type = "text/html; charset=utf-8";
        answer.headers.push_back({"cache-control", "no-cache"});
        answer.body = *html;
        return ready(std::move(answer));
    };
    routes.add(http::Method::Get, base + "/", serve_page);
    routes.add(http::Method::Get, base + "/index.html", serve_page);

    for (const File& file : files()) {
        routes.add(http::Method::Get, base + "/" + std::string(file.name),
                   [&file](http::Request& request, const http::PathParams&) {
                       return ready(file_answer(request, file));
                   });
    }

    routes.add(http::Method::Get, config.document_path,
               [document = std::move(document)](http::Request&, const http::PathParams&) {
                   return document_answer(document);
               });
    return routes;
}

}  // namespace platform::swagger_ui
