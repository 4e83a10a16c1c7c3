/*
 * Gives an API test its own PostgreSQL database and calls the route table directly, in process.
 * Setup starts four threads on one io_context, then opens the pool, syncs the schema, builds the
 * state and last the router. The test stays on its own thread: it hands coroutines to the others
 * through run() and blocks for the result, which is also what lets one request's standard error be
 * captured around a single call.
 */
#include "tests/api/fixture.h"

#include <sstream>

#include <fmt/format.h>

#include "src/api/mod.h"
#include "platform/socketio/socketio.h"
#include "db/src/schema/sync.h"
#include "tests/support/test_db.h"

namespace api_test {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string paginated(const std::vector<std::string>& rows, std::string_view page, std::string_view limit,
                      std::string_view last) {
    std::string data = "[";
    for (std::size_t i = 0; i < rows.size(); ++i) data += (i ? "," : "") + rows[i];
    data += "]";
    return fmt::format(R"({{"data":{},"pagination":{{"page":"{}","limit":"{}","last":"{}"}}}})", data, page, limit,
                       last);
}

void ApiTest::SetUp() {
    // The guard must exist before the threads start: run() returns once the context has no work,
    // so idle threads would exit before the first coroutine arrives.
    work_ = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(ctx_.get_executor());
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { ctx_.run(); });

    database_ = test_support::create_database("api");
    auto pool = run([&]() -> asio::awaitable<platform::pg::Result<platform::pg::PoolHandle>> {
        co_return co_await platform::pg::Pool::open(ctx_.get_executor(), test_support::database_uri(database_));
    });
    ASSERT_TRUE(pool) << pool.error().message;
    auto schema = run([&]() { return tolvane_db::sync_schema(**pool, "tolvane_db::*"); });
    ASSERT_TRUE(schema) << schema.error().message;
    sql("INSERT INTO tracks (id, name, sectors) VALUES (1, 'Home', 3)");

    auto layer = platform::socketio::create(ctx_.get_executor());
    tolvane_db::entity::events::Model placeholder{0, "", "", 1, std::nullopt, std::nullopt};
    state_ = std::make_unique<tolvane_backend::AppState>(
        std::int16_t{1}, placeholder, tolvane_backend::shared_types::CompactEventState{0, "ended"}, *pool,
        tolvane_backend::socketio::SocketInterface{layer.io});
    router_ = std::make_shared<const platform::http::Router>(tolvane_backend::api::http_router(*state_).router);
}

void ApiTest::TearDown() {
    // The router goes before the state it was built from. The threads must be joined before the
    // members are destroyed, since destroying a joinable std::thread terminates the program.
    // GoogleTest calls this even after a failed assertion in SetUp; resetting a null pointer does
    // nothing.
    router_.reset();
    state_.reset();
    work_.reset();
    ctx_.stop();
    for (auto& t : threads_) t.join();
    if (!database_.empty()) {
        test_support::sql("postgres", fmt::format("DROP DATABASE IF EXISTS \"{}\" WITH (FORCE)", database_));
    }
}

Answer ApiTest::request(platform::http::Method method, std::string_view target, std::string body,
                        std::string content_type) {
    platform::http::Request req;
    req.method = method;
    req.target = std::string(target);
    // Without a '?' q is npos and substr(0, q) takes the whole target. "/api/v2/lap?event=10"
    // splits into "/api/v2/lap" and "event=10".
    const auto q = target.find('?');
    req.path = std::string(target.substr(0, q));
    req.query = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
    if (!content_type.empty()) req.headers.push_back({"content-type", content_type});
    req.body = std::move(body);

    testing::internal::CaptureStderr();
    auto response = run([&]() { return router_->dispatch(req, nullptr); });
    Answer out;
    out.lines = lines_of(testing::internal::GetCapturedStderr());
    out.status = response.status;
    out.content_type = response.content_type;
    out.body = response.body;
    return out;
}

void ApiTest::expect_answer(const ExpectedAnswer& expected) {
    SCOPED_TRACE(expected.target);
    auto res = get(expected.target);
    EXPECT_EQ(res.status, expected.status);
    EXPECT_EQ(res.content_type, expected.content_type);
    EXPECT_EQ(res.body, expected.body);
    if (expected.warning.empty()) {
        EXPECT_TRUE(res.lines.empty()) << res.lines.front();
    } else {
        // Stops before lines[0] could index an empty vector. It leaves only this function, so
        // expect_answers goes on to the next case.
        ASSERT_EQ(res.lines.size(), 1u);
        EXPECT_TRUE(res.lines[0].starts_with(expected.warning)) << res.lines[0];
    }
}

Rows ApiTest::sql(std::string_view statements) const { return test_support::sql(database_, statements); }

void ApiTest::break_database() {
    // New connections are refused before the existing ones are cut, or the pool could reconnect in
    // between. pg_backend_pid() spares the session that runs the statement.
    test_support::sql("postgres", fmt::format("ALTER DATABASE \"{0}\" WITH ALLOW_CONNECTIONS false; "
                                              "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                              "WHERE datname = '{0}' AND pid <> pg_backend_pid()",
                                              database_));
}

}  // namespace api_test
