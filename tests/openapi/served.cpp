// The API document as the server serves it, for the node tests:
//   openapi_served document|expected           prints GET /api/openapi.json
//   openapi_served serve document|expected     serves the document and its viewer on
//                                              127.0.0.1, prints "port N", runs until killed
// "document" is the route table's document, "expected" the one it gives once
// every route is documented. The routes need no database: none is called.
#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "src/api/mod.h"
#include "tests/openapi/support.h"

namespace {

namespace asio = boost::asio;
namespace api = tolvane_backend::api;

// The document's router: the route table with the document and viewer mounted.
std::shared_ptr<platform::http::Router> mounted(std::string_view which) {
    auto routing = api::http_router(openapi_test::state_without_database());
    auto router = std::make_shared<platform::http::Router>(std::move(routing.router));
    api::mount_documentation(*router, which == "expected" ? openapi_test::expected_document() : std::move(routing.document));
    return router;
}

int usage() {
    std::fprintf(stderr, "usage: openapi_served [serve] document|expected\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string_view first = argv[1];
    asio::io_context io;
    if (first == "document" || first == "expected") {
        auto router = mounted(first);
        platform::http::Request request;
        request.path = request.target = "/api/openapi.json";
        auto answer = asio::co_spawn(io, router->dispatch(request, nullptr), asio::use_future);
        io.run();
        std::cout << answer.get().body;
        return 0;
    }
    if (first != "serve" || argc < 3) return usage();
    auto router = mounted(argv[2]);
    auto server = platform::http::Server::bind(io.get_executor(), "127.0.0.1", 0);
    if (!server) {
        std::fprintf(stderr, "%s\n", server.error().c_str());
        return 1;
    }
    std::cout << "port " << (*server)->port() << std::endl;
    asio::co_spawn(io, (*server)->serve(router), asio::detached);
    io.run();
    return 0;
}
