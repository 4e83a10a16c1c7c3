// The read-endpoint adapter: inputs read and refused, answers written, and an
// escaped exception answered rather than dropped.
#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "src/api/endpoint.h"
#include "platform/socketio/socketio.h"
#include "tests/support/run_awaitable.h"

namespace asio = boost::asio;
namespace http = platform::http;
using namespace tolvane_backend;
using api::Answer;

namespace {

// Sends requests through api::add_routes and Router::dispatch with no socket, and compares status,
// content type, body and stderr lines with a table. One Probe struct feeds both the Query and the
// FormQuery route, so the same echo handler shows how the two readers differ on a repeated key.
// Two further handlers cover a path parameter with an optional result and a list without input.
struct Probe {
    std::int16_t id = 0;
    std::optional<std::vector<std::int16_t>> driver;
    static const http::QueryFields<Probe>& fields() {
        // Function-local static: the field table is built on the first call, and the returned
        // reference stays valid for later requests.
        static const auto f = http::query_fields<Probe>(http::required("id", &Probe::id),
                                                        http::optional_list("driver", &Probe::driver));
        return f;
    }
};

// The id picks the outcome: 403 returns a refusal, 500 throws, and other ids are echoed. An absent
// driver becomes null rather than [], so the reply tells "not given" from a list.
asio::awaitable<Answer<api::Json>> echo(const AppState&, const Probe& q) {
    if (q.id == 403) co_return api::refuse(403, "Event ID invalid");
    if (q.id == 500) throw std::runtime_error("boom");
    api::Json j;
    j["id"] = q.id;
    j["driver"] = q.driver ? api::Json(*q.driver) : api::Json(nullptr);
    co_return j;
}

// A negative id gives nullopt, which the table expects as the JSON text null with status 200, not
// as a 404.
asio::awaitable<std::optional<std::int16_t>> maybe(const AppState&, const std::int16_t& id) {
    if (id < 0) co_return std::nullopt;
    co_return id;
}

// Descending on purpose of the check: any sorting on the way to the answer would change [3,2,1].
asio::awaitable<std::vector<std::int64_t>> listing(const AppState&) { co_return std::vector<std::int64_t>{3, 2, 1}; }

struct Case {
    std::string target;
    unsigned status;
    std::optional<std::string> content_type;
    std::string body;
    // Lines expected on stderr. The default of 0 means a row also fails when its request logs
    // something unexpected.
    std::size_t error_lines = 0;
};

}  // namespace

TEST(Endpoint, ReadsInputsAndWritesAnswers) {
    asio::io_context io;
    auto layer = platform::socketio::create(io.get_executor());
    AppState state(1, {}, {}, nullptr, socketio::SocketInterface{layer.io});

    http::Router router;
    api::add_routes(router, {api::get("/plain", state, api::Query<Probe>{}, &echo),
                             api::get("/form", state, api::FormQuery<Probe>{}, &echo),
                             api::get("/path/{id}", state, api::PathParam<std::int16_t>{"id"}, &maybe),
                             api::get("/list", state, api::NoInput{}, &listing)});

    const std::string json = "application/json";
    const std::string text = "text/plain; charset=utf-8";
    const Case cases[] = {
        {"/plain?id=7", 200, json, R"({"id":7,"driver":null})"},
        {"/plain?id=7&driver=1", 200, json, R"({"id":7,"driver":[1]})"},
        {"/plain?id=7&driver=1&driver=2", 400, text, "Failed to deserialize query string: duplicate field `driver`"},
        {"/plain", 400, text, "Failed to deserialize query string: missing field `id`"},
        {"/form?id=7&driver=1&driver=2", 200, json, R"({"id":7,"driver":[1,2]})"},
        {"/form?id=x", 400, text, "Failed to deserialize query string: id: invalid digit found in string"},
        {"/plain?id=403", 403, text, "Event ID invalid"},
        {"/plain?id=500", 500, text, "Internal Server Error", 1},
        {"/path/12", 200, json, "12"},
        {"/path/-1", 200, json, "null"},
        {"/path/abc", 400, text, "Invalid URL: Cannot parse `abc` to a `i16`"},
        {"/path/40000", 400, text, "Invalid URL: Cannot parse `40000` to a `i16`"},
        {"/list?anything=1&x", 200, json, "[3,2,1]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        http::Request request;
        request.target = c.target;
        // Without a '?', find gives npos and substr(0, npos) keeps the whole target.
        // "/list?anything=1&x" splits into path "/list" and query "anything=1&x".
        const auto q = c.target.find('?');
        request.path = c.target.substr(0, q);
        if (q != std::string::npos) request.query = c.target.substr(q + 1);

        // The capture spans just the dispatch, so the lines counted below belong to this row.
        testing::internal::CaptureStderr();
        auto res = test_support::run_awaitable([&] { return router.dispatch(request, nullptr); });
        std::istringstream err(testing::internal::GetCapturedStderr());
        std::vector<std::string> lines;
        for (std::string line; std::getline(err, line);) lines.push_back(line);

        EXPECT_EQ(res.status, c.status);
        EXPECT_EQ(res.content_type, c.content_type);
        EXPECT_EQ(res.body, c.body);
        // Must be an ASSERT: lines[0] is read below and would be out of range if nothing had been
        // logged.
        ASSERT_EQ(lines.size(), c.error_lines);
        if (c.error_lines) {
            EXPECT_EQ(lines[0], "[ERROR] Unhandled failure answering /plain: boom");
        }
    }
}
