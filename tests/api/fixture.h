// The read API under test: a fresh database with the full schema, the shared
// state, and the real route table; requests are dispatched in process and
// answered exactly as the server would answer them.
//
//   class EventsTest : public api_test::ApiTest {};
//   TEST_F(EventsTest, ...) {
//       sql("INSERT INTO ...");
//       auto res = get("/api/v3/event?id=1");
//       EXPECT_EQ(res.status, 200u);
//       EXPECT_EQ(res.body, R"({"id":1,...})");
//   }
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "src/app_state.h"
#include "platform/http/http.h"

namespace api_test {

namespace asio = boost::asio;
using Rows = std::vector<std::vector<std::string>>;

// What a request got: the status, the Content-Type (absent when none was
// set), the body, and the lines it wrote to standard error.
struct Answer {
    unsigned status = 0;
    std::optional<std::string> content_type;
    std::string body;
    std::vector<std::string> lines;
};

// A request and the exact answer it must get: with `warning` empty it writes
// nothing to standard error, else exactly one line that begins with `warning`.
struct ExpectedAnswer {
    std::string target;
    unsigned status = 200;
    std::optional<std::string> content_type;
    std::string body;
    std::string warning = {};
};

using Case = ExpectedAnswer;

class ApiTest : public ::testing::Test {
protected:
    // A fresh database with the schema and track 1 ("Home"), no event running.
    void SetUp() override;
    void TearDown() override;

    // Dispatches one request through the route table ("/api/v2/laps?event=1").
    Answer get(std::string_view target) { return request(platform::http::Method::Get, target); }
    Answer request(platform::http::Method method, std::string_view target, std::string body = {},
                   std::string content_type = {});

    // Sends the GET and compares its whole answer with the expected one.
    void expect_answer(const ExpectedAnswer& expected);
    // The same for each case, in order.
    void expect_answers(const std::vector<ExpectedAnswer>& cases) {
        for (const auto& c : cases) expect_answer(c);
    }

    // SQL on the test database, rows as text ("<null>" for NULL).
    Rows sql(std::string_view statements) const;

    // Runs a coroutine on the runtime and waits for it.
    template <class F>
    auto run(F make) {
        return asio::co_spawn(ctx_, make(), asio::use_future).get();
    }

    // The database fails every statement from now on (the pool's connections
    // are cut and the database refuses new ones), to show failure answers.
    void break_database();

    std::string database_;
    std::unique_ptr<tolvane_backend::AppState> state_;
    std::shared_ptr<const platform::http::Router> router_;

private:
    asio::io_context ctx_;
    std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::vector<std::thread> threads_;
};

// The body of one page of a paginated list: the rows' JSON texts, then the
// page numbers as strings.
std::string paginated(const std::vector<std::string>& rows, std::string_view page, std::string_view limit,
                      std::string_view last);

// Splits standard-error text into lines.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace api_test
