// The server binary: the document and its viewer as start-up mounts them,
// over HTTP on port 3000.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "src/api/mod.h"
#include "tests/openapi/support.h"
#include "tests/support/http_get.h"
#include "tests/support/process.h"
#include "tests/support/test_db.h"

namespace {

using namespace std::chrono_literals;
using test_support::Stream;

// An empty status_line doubles as the sign that no answer has come yet, which the polling loop in
// the test relies on.
struct Answer {
    std::string status_line;
    std::string head;  // the header lines, each ending "\r\n"
    std::string body;
};

Answer split(const std::string& answer) {
    const auto line_end = answer.find("\r\n");
    const auto head_end = answer.find("\r\n\r\n");
    // Text without both separators goes whole into status_line, so a failed comparison prints it;
    // empty text leaves all three fields empty.
    if (line_end == std::string::npos || head_end == std::string::npos) return {answer, "", ""};
    // The head's length runs two past head_end, which keeps the last header's own line ending. For
    // "HTTP/1.1 200 OK\r\nA: b\r\n\r\nhi", line_end is 15 and head_end 21, so six characters from
    // 17 give "A: b\r\n" and the body starts at 25.
    return {answer.substr(0, line_end), answer.substr(line_end + 2, head_end - line_end), answer.substr(head_end + 4)};
}

test_support::ProcessOptions server_options(const std::string& db) {
    test_support::ProcessOptions options;
    options.program = TOLVANE_BACKEND_BINARY;
    options.set_env = test_support::database_environment(db);
    // With the root as working directory, a path relative to the source tree does not resolve for
    // the server.
    options.working_dir = "/";
    return options;
}

TEST(ServedDocument, StartUpMountsTheDocumentAndTheViewer) {
    const auto db = test_support::create_database("openapi_binary");
    {
        // The first start makes the schema and stops: there is no track yet.
        test_support::Process first(server_options(db));
        // The insert below needs the tables, so the first process has to be finished before it
        // runs.
        ASSERT_TRUE(first.wait_exit(60s));
    }
    test_support::sql(db, "INSERT INTO tracks (id, name, sectors) VALUES (1, 'Track', 3)");
    test_support::Process server(server_options(db));
    ASSERT_TRUE(server.wait_for_line(Stream::Stdout, "Listening on [::]:3000", 60s)) << server.output(Stream::Stderr);

    Answer document;
    // Up to 100 tries with 50 ms between them, about five seconds of sleeping, and the first
    // answer with any text ends the loop.
    for (int i = 0; i < 100 && document.status_line.empty(); ++i) {
        document = split(test_support::http_get("/api/openapi.json"));
        if (document.status_line.empty()) std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(document.status_line, "HTTP/1.1 200 OK");
    EXPECT_NE(document.head.find("Content-Type: application/json\r\n"), std::string::npos) << document.head;
    // The expected body comes from a router built inside the test, so the comparison is byte for
    // byte, key order and spacing included.
    const auto routing = tolvane_backend::api::http_router(openapi_test::state_without_database());
    EXPECT_EQ(document.body, routing.document.to_string());

    const auto redirect = split(test_support::http_get("/api/swagger-ui"));
    EXPECT_EQ(redirect.status_line, "HTTP/1.1 303 See Other");
    EXPECT_NE(redirect.head.find("location: /api/swagger-ui/\r\n"), std::string::npos) << redirect.head;

    const auto page = split(test_support::http_get("/api/swagger-ui/"));
    EXPECT_EQ(page.status_line, "HTTP/1.1 200 OK");
    EXPECT_NE(page.body.find("/api/openapi.json"), std::string::npos);

    const auto bundle = split(test_support::http_get("/api/swagger-ui/swagger-ui-bundle.js"));
    EXPECT_EQ(bundle.status_line, "HTTP/1.1 200 OK");
    EXPECT_NE(bundle.head.find("Content-Type: text/javascript; charset=utf-8\r\n"), std::string::npos);
    EXPECT_GT(bundle.body.size(), 100000u);

    // The target reaches the router as sent: no dot segment or escape leads out.
    for (const std::string target : {"/api/swagger-ui/../openapi.json", "/api/swagger-ui/%2e%2e/openapi.json",
                                     "/api/swagger-ui/..%2fopenapi.json"}) {
        // If the dot segments were resolved, these targets would name /api/openapi.json and answer
        // 200.
        EXPECT_EQ(split(test_support::http_get(target)).status_line, "HTTP/1.1 404 Not Found") << target;
    }
    // The server is gone before its database is dropped; FORCE ends sessions that are still
    // connected.
    server.kill();
    server.wait_exit(10s);
    test_support::sql("postgres", "DROP DATABASE IF EXISTS \"" + db + "\" WITH (FORCE)");
}

}  // namespace
