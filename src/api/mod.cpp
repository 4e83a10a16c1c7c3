#include "api/mod.h"

#include "api/data_interface/messages.h"
#include "api/data_interface/post.h"
#include "platform/http/extract.h"

namespace tolvane_backend::api {

namespace http = platform::http;

http::Router http_router(AppState state) {
    http::Router router;

    router.add(http::Method::Post, "/api/v2/events",
               [state](http::Request& request, const http::PathParams&) -> boost::asio::awaitable<http::Response> {
                   auto message = http::json_body(request, data_interface::read_wrapper);
                   if (!message) co_return std::move(message.error());
                   co_return co_await data_interface::post(state, std::move(*message));
               });

    return router;
}

}  // namespace tolvane_backend::api
