// What the server does with clients that misbehave: the deadlines of every
// stage of a connection, the connection cap, answers to requests it refuses,
// and the open-file limit.
#include "platform/common/asio.h"  // before any Asio header

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/http.h"
#include "tests/http/raw_client.h"

namespace http = platform::http;
namespace asio = boost::asio;
using http_test::RawClient;
using http_test::RunningServer;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kBigAnswer = 16 * 1024 * 1024;

// Handlers parked in /wait until `released` is set.
struct Gate {
    std::atomic<int> waiting{0};
    std::atomic<bool> released{false};
};

std::shared_ptr<http::Router> test_router(std::shared_ptr<Gate> gate) {
    auto r = std::make_shared<http::Router>();
    r->add(http::Method::Get, "/hello", [](http::Request&, const http::PathParams&) -> asio::awaitable<http::Response> {
        co_return http::Response::text(200, "hello");
    });
    r->add(http::Method::Post, "/echo", [](http::Request& req, const http::PathParams&) -> asio::awaitable<http::Response> {
        if (req.body_too_large) co_return http::Response::text(413, "too large");
        co_return http::Response::text(200, req.body);
    });
    r->add(http::Method::Get, "/big", [](http::Request&, const http::PathParams&) -> asio::awaitable<http::Response> {
        co_return http::Response::text(200, std::string(kBigAnswer, 'b'));
    });
    r->add(http::Method::Get, "/wait",
           [gate](http::Request&, const http::PathParams&) -> asio::awaitable<http::Response> {
               ++gate->waiting;
               asio::steady_timer tick(co_await asio::this_coro::executor);
               while (!gate->released) {
                   tick.expires_after(10ms);
                   co_await tick.async_wait(asio::use_awaitable);
               }
               co_return http::Response::text(200, "released");
           });
    return r;
}

class Served {
public:
    explicit Served(http::ServerOptions options) : server_(options) { server_.start(test_router(gate)); }
    RawClient client(std::optional<int> receive_buffer = std::nullopt) {
        return RawClient("127.0.0.1", server_.port(), receive_buffer);
    }
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();

private:
    RunningServer server_;
};

http::ServerOptions short_deadlines() {
    http::ServerOptions options;
    options.header_timeout = 500ms;
    options.body_timeout = 500ms;
    options.write_timeout = 500ms;
    options.idle_timeout = 500ms;
    options.drain_timeout = 500ms;
    return options;
}

std::string get(std::string_view path) { return "GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n"; }

bool answered(RawClient& c, std::string_view path, unsigned status = 200) {
    if (!c.try_send(get(path))) return false;
    auto res = c.read_response();
    return res && res->status == status;
}

// One byte every 20 ms for far longer than any deadline: only a deadline that
// a new byte does not extend ends the connection.
constexpr auto kTrickleGap = 20ms;
std::string padding() { return std::string(1000, 'a'); }

}  // namespace

TEST(ServerDeadlines, EveryStageOfAConnectionEnds) {
    struct Case {
        const char* stage;
        std::function<bool(RawClient&)> closed;  // the client's part; true when the server ended the connection
    };
    const Case cases[] = {
        {"a new connection that sends nothing", [](RawClient& c) { return c.closed_by_server(); }},
        {"a kept-alive connection after its answer",
         [](RawClient& c) { return answered(c, "/hello") && c.closed_by_server(); }},
        {"a header trickled a byte at a time",
         [](RawClient& c) {
             return c.closed_while_trickling("GET /hello HTTP/1.1\r\nHost: x\r\nX-Pad: " + padding(), kTrickleGap);
         }},
        {"a body trickled a byte at a time",
         [](RawClient& c) {
             c.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n");
             return c.closed_while_trickling(padding(), kTrickleGap);
         }},
        {"the rest of a refused body, trickled",
         [](RawClient& c) {
             c.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3000000\r\n\r\n");
             auto res = c.read_response();
             return res && res->status == 413 && c.closed_while_trickling(padding(), kTrickleGap);
         }},
        {"the rest of a refused header, trickled",
         [](RawClient& c) {
             c.send("GET /hello HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(70 * 1024, 'h'));
             auto res = c.read_response();
             return res && res->status == 431 && c.closed_while_trickling(padding(), kTrickleGap);
         }},
    };
    Served served(short_deadlines());
    for (const auto& k : cases) {
        SCOPED_TRACE(k.stage);
        RawClient c = served.client();
        EXPECT_TRUE(k.closed(c));
    }
}

TEST(ServerDeadlines, AClientThatDoesNotReadItsAnswerIsCut) {
    auto options = short_deadlines();
    options.idle_timeout = 30s;
    options.max_connections = 1;  // the stuck writer holds the only place until its deadline
    Served served(options);

    RawClient stuck = served.client(4096);
    stuck.send(get("/big"));
    ASSERT_TRUE(stuck.wait_for_bytes());  // the answer has begun: the connection is at work, not idle

    // Refused while the write is stuck, served once the deadline has ended it.
    bool served_later = false;
    for (int attempt = 0; attempt < 400 && !served_later; ++attempt) {
        RawClient next = served.client();
        served_later = answered(next, "/hello");
        if (!served_later) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(served_later);
    EXPECT_LT(stuck.read_to_end(), kBigAnswer);
}

TEST(ConnectionCap, TheOldestIdleConnectionMakesRoom) {
    // Idle: a new connection that has sent nothing yet, or a kept-alive one between requests.
    for (bool oldest_was_answered : {false, true}) {
        SCOPED_TRACE(oldest_was_answered ? "kept alive after an answer" : "new and silent");
        http::ServerOptions options;
        options.max_connections = 2;
        Served served(options);

        RawClient oldest = served.client();
        if (oldest_was_answered) {
            ASSERT_TRUE(answered(oldest, "/hello"));
        }
        RawClient younger = served.client();
        ASSERT_TRUE(answered(younger, "/hello"));

        RawClient newcomer = served.client();
        EXPECT_TRUE(answered(newcomer, "/hello"));
        EXPECT_TRUE(oldest.closed_by_server());
        // The newcomer took the oldest one's place; the younger one was left alone.
        EXPECT_TRUE(answered(younger, "/hello"));
    }
}

TEST(ConnectionCap, WhenNoConnectionIsIdleANewOneIsClosedAtOnce) {
    http::ServerOptions options;
    options.max_connections = 2;
    Served served(options);

    RawClient first = served.client();
    RawClient second = served.client();
    first.send(get("/wait"));
    second.send(get("/wait"));
    for (int i = 0; i < 2000 && served.gate->waiting < 2; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(served.gate->waiting, 2);

    RawClient refused = served.client();
    EXPECT_FALSE(answered(refused, "/hello"));
    EXPECT_TRUE(refused.closed_by_server());

    // The two at work were left alone.
    served.gate->released = true;
    for (RawClient* c : {&first, &second}) {
        auto res = c->read_response();
        ASSERT_TRUE(res);
        EXPECT_EQ(res->body, "released");
    }
    RawClient later = served.client();
    EXPECT_TRUE(answered(later, "/hello"));
}

TEST(RefusedRequests, AreAnsweredBeforeTheConnectionCloses) {
    const std::string chunked_head =
        "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    // A coding other than "chunked" alone cannot be read; beside a Content-Length it must not be ignored.
    auto coded = [](std::string_view codings) {
        return "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: " + std::string(codings) +
               "\r\nContent-Length: 2\r\n\r\nab";
    };
    struct Case {
        const char* what;
        std::string request;
        unsigned status;
    };
    const Case cases[] = {
        {"a chunk size that is not hexadecimal", chunked_head + "zz\r\nab\r\n0\r\n\r\n", 400},
        {"an 18-digit chunk size", chunked_head + "100000000000000000\r\nab\r\n0\r\n\r\n", 400},
        {"a chunk without its line end", chunked_head + "2\r\nabcd\r\n0\r\n\r\n", 400},
        {"chunk lines ended by a bare LF", chunked_head + "2\nab\n0\n\n", 400},
        {"a last chunk ended by a bare LF", chunked_head + "2\r\nab\r\n0\n\n", 400},
        {"a trailer field ended by a bare LF", chunked_head + "2\r\nab\r\n0\r\nX-Sum: 1\n\r\n", 400},
        {"Transfer-Encoding identity with a Content-Length", coded("identity"), 400},
        {"Transfer-Encoding gzip with a Content-Length", coded("gzip"), 400},
        {"Transfer-Encoding chunked, identity with a Content-Length", coded("chunked, identity"), 400},
        {"Transfer-Encoding gzip, chunked", chunked_head.substr(0, chunked_head.size() - 4) + ", gzip\r\n\r\n" +
                                                "2\r\nab\r\n0\r\n\r\n", 400},
        {"Transfer-Encoding gzip then chunked, in two fields",
         "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n"
         "2\r\nab\r\n0\r\n\r\n", 400},
        {"an empty Transfer-Encoding", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: \r\n\r\n", 400},
        {"a request line of 1 MiB", "GET /" + std::string(1024 * 1024, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
        {"a header field of 1 MiB", "GET /hello HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1024 * 1024, 'a') +
                                        "\r\n\r\n", 431},
        {"header fields of 150 KiB", "GET /hello HTTP/1.1\r\nHost: x\r\n" + [] {
             std::string fields;
             for (int i = 0; i < 150; ++i) fields += "X-Field-" + std::to_string(i) + ": " + std::string(1000, 'f') + "\r\n";
             return fields;
         }() + "\r\n", 431},
    };
    Served served(http::ServerOptions{});
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        RawClient c = served.client();
        // All of it is sent before anything is read, as a client would. The
        // server reads and drops the rest of what it refused: closing with
        // unread bytes would reset the connection, and the reset can destroy
        // the answer before the client reads it.
        const auto began = std::chrono::steady_clock::now();
        EXPECT_TRUE(c.try_send(k.request));
        auto res = c.read_response();
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, k.status);
        // At once, not when a deadline (10 s for a header, 30 s for a body) ends the wait.
        EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
        EXPECT_TRUE(c.closed_by_server());
        EXPECT_FALSE(c.ended_in_reset());
    }
    // Chunked bodies that are well formed still work, also when their
    // framing arrives cut anywhere (a CR in one piece, its LF in the next).
    struct WellFormed {
        std::vector<std::string> pieces;
        std::string body;
    };
    const WellFormed well_formed[] = {
        {{"2\r\nab\r\n3\r\ncde\r\n0\r\n\r\n"}, "abcde"},
        {{"2\r", "\nab\r", "\n3\r\nc", "de\r\n0\r", "\n\r", "\n"}, "abcde"},
        {{"2;n=\"v\\\"w\"\r\nab\r\n", "3\r\ncde\r\n0\r\nX-Sum: 5\r\n", "\r\n"}, "abcde"},
        {{"5\r\nab\nc\r\r\n0\r\n\r\n"}, "ab\nc\r"},  // chunk data may hold bare LFs and CRs
    };
    for (const auto& k : well_formed) {
        SCOPED_TRACE(k.pieces.front());
        RawClient c = served.client();
        c.send(chunked_head);
        for (const auto& piece : k.pieces) {
            std::this_thread::sleep_for(20ms);
            c.send(piece);
        }
        auto res = c.read_response();
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200u);
        EXPECT_EQ(res->body, k.body);
    }
}

TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardOne) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max <= 256) GTEST_SKIP() << "no finite hard limit above 256";
    const rlim_t hard = limit.rlim_max;
    limit.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

    auto raised = http::raise_open_file_limit();
    ASSERT_TRUE(raised) << raised.error();
    EXPECT_EQ(raised->before, 256u);
    EXPECT_EQ(raised->after, hard);
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_EQ(limit.rlim_cur, hard);

    auto again = http::raise_open_file_limit();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->before, hard);
    EXPECT_EQ(again->after, hard);
}
