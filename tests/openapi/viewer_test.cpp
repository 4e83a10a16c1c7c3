// The document and its viewer as mounted beside the routes: the redirect,
// the page, the built-in files with their content types and ETags, the
// document as JSON, and 404 for every other path below the viewer.
#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/api/mod.h"
#include "platform/swagger_ui/swagger_ui.h"

namespace {

namespace http = platform::http;

// Fixture that mounts the document and its viewer on a router of its own and sends requests
// straight to that router, with no socket between. Each test gets a fresh router, document and
// io_context.
class Viewer : public ::testing::Test {
protected:
    Viewer() { tolvane_backend::api::mount_documentation(router_, document_); }

    http::Response get(const std::string& target, std::vector<http::Header> headers = {},
                       http::Method method = http::Method::Get) {
        http::Request request;
        request.method = method;
        request.target = target;
        // The path is the target up to the first question mark; without one, find gives npos and
        // substr keeps the whole target. Percent escapes stay as written, which the not-found
        // cases rely on.
        request.path = target.substr(0, target.find('?'));
        request.headers = std::move(headers);
        // Nothing runs at the co_spawn; the coroutine proceeds inside run(), while the local
        // request it was given is still alive. The restart() is needed because the run() of an
        // earlier get() leaves the context stopped. An exception from the handler comes out of
        // answer.get().
        auto answer = boost::asio::co_spawn(io_, router_.dispatch(request, nullptr), boost::asio::use_future);
        io_.restart();
        io_.run();
        return answer.get();
    }

    // Compares names exactly, so tests must ask in lower case as the headers are stored, and gives
    // the first match or nullopt.
    static std::optional<std::string> header(const http::Response& r, const std::string& name) {
        for (const auto& h : r.headers) {
            if (h.name == name) return h.value;
        }
        return std::nullopt;
    }

    // Kept beside the router so that a test can compare the served body with it. Declared first,
    // it is destroyed after the router it was mounted on.
    const tolvane_backend::api::ApiDocument document_ = tolvane_backend::api::document_frame();
    http::Router router_;
    boost::asio::io_context io_;
};

// A file that cannot be opened reads as an empty string, so a caller must check for that before
// comparing.
std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST_F(Viewer, BarePathIsRedirectedBelowIt) {
    const auto r = get("/api/swagger-ui");
    EXPECT_EQ(r.status, 303u);
    EXPECT_EQ(header(r, "location"), "/api/swagger-ui/");
    EXPECT_TRUE(r.body.empty());
}

TEST_F(Viewer, DocumentIsServedAsCompactJson) {
    const auto r = get("/api/openapi.json");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.content_type, "application/json");
    EXPECT_EQ(r.body, document_.to_string());
    // ordered_json keeps the keys in the order they were parsed, so dumping the body again gives
    // the same text if it was compact. The plain json type would sort the keys and differ.
    EXPECT_EQ(r.body, nlohmann::ordered_json::parse(r.body).dump()) << "compact: no space between tokens";
}

// The page shows the one document, and every file it loads is served.
TEST_F(Viewer, PageLoadsTheDocumentAndServedFilesOnly) {
    for (const std::string target : {"/api/swagger-ui/", "/api/swagger-ui/index.html"}) {
        const auto page = get(target);
        EXPECT_EQ(page.status, 200u) << target;
        EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
        EXPECT_NE(page.body.find(R"(url: "/api/openapi.json")"), std::string::npos);
        // Captures what follows "./" in an href or src: href="./index.css" gives index.css. The
        // set drops repeats and makes the comparison independent of the order in the page.
        const std::regex loaded(R"re((?:href|src)="\./([^"]+)")re");
        std::set<std::string> files;
        for (auto it = std::sregex_iterator(page.body.begin(), page.body.end(), loaded); it != std::sregex_iterator();
             ++it) {
            files.insert((*it)[1]);
        }
        EXPECT_EQ(files, (std::set<std::string>{"swagger-ui.css", "index.css", "favicon-32x32.png",
                                                "favicon-16x16.png", "swagger-ui-bundle.js"}));
        for (const auto& file : files) EXPECT_EQ(get("/api/swagger-ui/" + file).status, 200u) << file;
    }
}

// Each file is the npm package's file byte for byte, with its content type
// and its SHA-256 as a strong ETag; a matching If-None-Match gets 304.
TEST_F(Viewer, FilesAreTheirPackageFilesWithContentTypesAndETags) {
    const std::map<std::string, std::string> types = {
        {"swagger-ui-bundle.js", "text/javascript; charset=utf-8"}, {"swagger-ui.css", "text/css; charset=utf-8"},
        {"index.css", "text/css; charset=utf-8"},                   {"favicon-32x32.png", "image/png"},
        {"favicon-16x16.png", "image/png"}};
    // The loop below asks for the five names in the map; equal sizes make a sixth built-in file
    // without an entry here fail too.
    ASSERT_EQ(platform::swagger_ui::files().size(), types.size());
    for (const auto& [name, type] : types) {
        SCOPED_TRACE(name);
        const auto r = get("/api/swagger-ui/" + name);
        ASSERT_EQ(r.status, 200u);
        EXPECT_EQ(r.content_type, type);
        const std::string expected = file_bytes(std::string(SWAGGER_UI_DIST) + "/" + name);
        ASSERT_FALSE(expected.empty());
        // A plain comparison inside EXPECT_TRUE, so a mismatch prints the short note rather than
        // both copies of the file.
        EXPECT_TRUE(r.body == expected) << "the served bytes differ from the package's file";
        const auto etag = header(r, "etag");
        ASSERT_TRUE(etag);
        EXPECT_TRUE(std::regex_match(*etag, std::regex(R"("[0-9a-f]{64}")"))) << *etag;
        EXPECT_EQ(header(r, "cache-control"), "no-cache");

        // Four conditions that must match: the tag itself, its weak form, the tag second in a
        // list, and the star that stands for whatever version exists.
        for (const std::string& condition : {*etag, "W/" + *etag, "\"x\", " + *etag, std::string("*")}) {
            const auto unchanged = get("/api/swagger-ui/" + name, {{"if-none-match", condition}});
            EXPECT_EQ(unchanged.status, 304u) << condition;
            EXPECT_TRUE(unchanged.body.empty());
            EXPECT_EQ(header(unchanged, "etag"), etag);
        }
        // A tag of one digit cannot equal one of 64 hex digits, so the full file comes back.
        EXPECT_EQ(get("/api/swagger-ui/" + name, {{"if-none-match", "\"0\""}}).status, 200u);
    }
}

// Nothing else below the viewer is answered, whatever the path spells.
TEST_F(Viewer, OtherPathsAreNotFound) {
    for (const std::string target :
         {"/api/swagger-ui/../openapi.json", "/api/swagger-ui/%2e%2e/openapi.json",
          "/api/swagger-ui/%2e%2e%2fopenapi.json", "/api/swagger-ui/..%2F..%2Fetc%2Fpasswd",
          "/api/swagger-ui/./swagger-ui.css", "/api/swagger-ui//swagger-ui.css", "/api/swagger-ui/swagger-ui.css/",
          "/api/swagger-ui/swagger-ui.css%00", "/api/swagger-ui/swagger-initializer.js",
          "/api/swagger-ui/swagger-ui-bundle.js.map", "/api/swagger-ui/package.json", "/api/swagger-ui/LICENSE",
          "/api/swagger-ui/node_modules/swagger-ui-dist/index.html", "/api/Swagger-UI/", "/api/swagger-ui.css",
          "/api/openapi.json/", "/api/openapi.yaml"}) {
        const auto r = get(target);
        EXPECT_EQ(r.status, 404u) << target;
        EXPECT_TRUE(r.body.empty()) << target;
    }
    // A known path asked with another method.
    EXPECT_EQ(get("/api/swagger-ui/", {}, http::Method::Post).status, 405u);
    EXPECT_EQ(get("/api/openapi.json", {}, http::Method::Delete).status, 405u);
}

}  // namespace
