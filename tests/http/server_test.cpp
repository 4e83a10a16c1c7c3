// The server over real sockets: keep-alive, IPv4 on the IPv6 listener, body
// limits and rejections, failing handlers, HEAD, and a WebSocket through a fallback.
// Deadlines, the connection cap and refused requests: connection_test.cpp.
#include "platform/common/asio.h"  // before any Asio header

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include "tests/support/beast_client.h"  // before any other Beast header

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/http/beast_io.h"
#include "platform/http/extract.h"
#include "platform/http/http.h"
#include "tests/http/raw_client.h"

namespace http = platform::http;
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// A strict-enough reader for the tests: any JSON object.
platform::Expected<nlohmann::json, http::JsonError> object_reader(std::string_view body) {
    // With a null callback and exceptions off, bad input gives a discarded value instead of a
    // throw, so is_discarded() must be checked before anything else. Syntax ends up as 400 and
    // Data as 422, as the rejection cases below show.
    nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded()) return platform::unexpected(http::JsonError{http::JsonErrorKind::Syntax, "not JSON"});
    if (!j.is_object()) {
        return platform::unexpected(http::JsonError{http::JsonErrorKind::Data, "expected an object"});
    }
    return j;
}

// The handlers run where the server puts them. The executor passed in serves only the WebSocket
// route, for the coroutines that write or close from outside the connection's own executor.
std::shared_ptr<http::Router> test_router(asio::any_io_executor general) {
    auto r = std::make_shared<http::Router>();
    r->add(http::Method::Get, "/hello", [](http::Request&, const http::PathParams&) -> asio::awaitable<http::Response> {
        co_return http::Response::text(200, "hello");
    });
    r->add(http::Method::Post, "/json",
           [](http::Request& req, const http::PathParams&) -> asio::awaitable<http::Response> {
               // On failure json_body hands back a finished response, which is returned as it
               // stands. On success the answer is the number of members, so {"a":1,"b":2} gives
               // "2" and {} gives "0".
               auto body = http::json_body(req, object_reader);
               if (!body) co_return std::move(body).error();
               co_return http::Response::json(std::to_string(body->size()));
           });
    r->add(http::Method::Get, "/boom", [](http::Request&, const http::PathParams&) -> asio::awaitable<http::Response> {
        // The co_return after the throw is never reached, but it makes the lambda a coroutine.
        // Without it the exception would leave the plain call instead of the awaited body.
        throw std::runtime_error("handler failed");
        co_return http::Response::empty(200);
    });
    // WebSocket echo. "elsewhere" and "bye" make a coroutine off the
    // connection's executor write, or close, while the echo loop waits in read().
    r->add_fallback([general](http::FallbackContext& ctx) -> asio::awaitable<std::optional<http::Response>> {
        // Returning nullopt leaves the request unclaimed. A plain GET on /ws therefore ends as a
        // 404, which the echo test checks last.
        if (ctx.request().path != "/ws" || !ctx.is_websocket_upgrade()) co_return std::nullopt;
        auto accepted = co_await ctx.accept_websocket();
        if (!accepted) co_return std::nullopt;
        // Shared ownership is needed because the echo loop and the coroutines spawned from it each
        // hold the socket, and any of them may finish last.
        std::shared_ptr<http::WebSocket> ws = std::move(*accepted);
        // The echo loop is spawned on its own so that the fallback can return while the socket
        // lives on. The lambda is passed uncalled, so co_spawn keeps its captures for as long as
        // the coroutine runs.
        asio::co_spawn(
            ws->get_executor(),
            [ws, general]() -> asio::awaitable<void> {
                for (;;) {
                    auto msg = co_await ws->read();
                    // A failed read is the loop's normal way out, including after the close() that
                    // "bye" triggers from the other executor.
                    if (!msg) co_return;
                    if (*msg == "elsewhere") {
                        // A write from another executor while the loop waits in read().
                        asio::co_spawn(
                            general,
                            [ws]() -> asio::awaitable<void> { (void)co_await ws->write("written elsewhere"); },
                            asio::detached);
                        // Skipping the echo keeps "written elsewhere" the only reply to this
                        // message, so the client can expect it as its very next read.
                        continue;
                    }
                    if (*msg == "bye") {
                        asio::co_spawn(
                            general, [ws]() -> asio::awaitable<void> { ws->close(); co_return; }, asio::detached);
                        // The loop goes back to read() instead of returning, so that the close
                        // really does meet a pending or coming read.
                        continue;
                    }
                    if (!co_await ws->write("echo " + *msg)) co_return;
                }
            },
            asio::detached);
        co_return std::nullopt;
    });
    return r;
}

class ServerTest : public ::testing::Test {
protected:
    // The server exists before it is started, because the router needs its executor.
    void SetUp() override { server_.start(test_router(server_.executor())); }

    http_test::RunningServer server_;
    // Members are initialised in declaration order, so port_ must stay below server_. The port is
    // read here, before SetUp() starts the server.
    std::uint16_t port_ = server_.port();
};

using Client = http_test::RawClient;

// Content-Length is the body's size in bytes, so the declared length matches what is sent even for
// bodies over the limit.
std::string post_json(std::string_view content_type, std::string_view body) {
    return "POST /json HTTP/1.1\r\nHost: x\r\nContent-Type: " + std::string(content_type) +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

}  // namespace

TEST_F(ServerTest, KeepAliveServesSeveralRequestsOnOneConnectionOverIPv4AndIPv6) {
    // Both addresses use the same port and so the same listener. Each gets a fresh connection,
    // which then carries all five requests.
    for (const char* address : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(address);
        Client c(address, port_);
        c.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
        auto first = c.read_response();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->status, 200u);
        EXPECT_EQ(first->body, "hello");
        EXPECT_EQ(first->headers["content-type"], "text/plain; charset=utf-8");

        c.send("GET /missing HTTP/1.1\r\nHost: x\r\n\r\n");
        auto second = c.read_response();
        ASSERT_TRUE(second);
        EXPECT_EQ(second->status, 404u);
        EXPECT_EQ(second->body, "");
        // An answer without a body must still state a length of zero, or the client on a
        // kept-alive connection couldn't tell where it ends.
        EXPECT_EQ(second->headers["content-length"], "0");
        EXPECT_EQ(second->headers.count("content-type"), 0u);

        // Two requests sent at once are answered in order.
        c.send("HEAD /hello HTTP/1.1\r\nHost: x\r\n\r\nPUT /hello HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
        // A HEAD answer states the length GET would have, 5 for "hello", but no body follows. The
        // reader has to know this, or it would take the first five bytes of the PUT answer as the
        // body.
        auto head = c.read_response(true);
        ASSERT_TRUE(head);
        EXPECT_EQ(head->status, 200u);
        EXPECT_EQ(head->headers["content-length"], "5");
        auto put = c.read_response();
        ASSERT_TRUE(put);
        // The path exists but has no PUT route, which gives 405 and not the 404 of an unknown
        // path. HEAD had no route of its own either and was served by the GET one.
        EXPECT_EQ(put->status, 405u);

        c.send("GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        auto last = c.read_response();
        ASSERT_TRUE(last);
        EXPECT_EQ(last->body, "hello");
        EXPECT_TRUE(c.closed_by_server());
    }
}

TEST_F(ServerTest, JsonBodyRejectionsOverTheWire) {
    struct Case {
        std::string request;
        unsigned status;
        std::string body;
    };
    // The media type is judged before the body: "{}" is valid JSON and still gets 415 under
    // text/plain. Only then do "{" fail as syntax (400) and "[1]" as the wrong shape (422). A
    // malformed parameter also gives 415, while letter case, a space before the semicolon and a
    // quoted charset are accepted.
    const Case cases[] = {
        {"POST /json HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}", 415,
         "Expected request with `Content-Type: application/json`"},
        {post_json("text/plain", "{}"), 415, "Expected request with `Content-Type: application/json`"},
        {post_json("application/json", "{"), 400, "Failed to parse the request body as JSON: not JSON"},
        {post_json("application/json", "[1]"), 422,
         "Failed to deserialize the JSON body into the target type: expected an object"},
        {post_json("application/json; charset=utf-8", R"({"a":1,"b":2})"), 200, "2"},
        {post_json("application/json; x=\xc3\xa9", "{}"), 415, "Expected request with `Content-Type: application/json`"},
        {post_json("application/json; charset", "{}"), 415, "Expected request with `Content-Type: application/json`"},
        {post_json("Application/JSON ; charset=\"utf-8\"", "{}"), 200, "0"},
    };
    // One connection serves every case, so a rejection that left unread bytes behind or closed the
    // socket would break the case after it.
    Client c("127.0.0.1", port_);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.body);
        c.send(k.request);
        auto res = c.read_response();
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, k.status);
        EXPECT_EQ(res->body, k.body);
        EXPECT_EQ(res->headers["content-type"], k.status == 200 ? "application/json" : "text/plain; charset=utf-8");
    }
}

TEST_F(ServerTest, BodyLimitIsTwoMebibytes) {
    // Exactly at the limit: read and handed on.
    std::string fits = R"({"a":")" + std::string(http::kBodyLimit - 8, 'x') + R"("})";
    ASSERT_EQ(fits.size(), http::kBodyLimit);
    {
        Client c("127.0.0.1", port_);
        c.send(post_json("application/json", fits));
        auto res = c.read_response();
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200u);
        EXPECT_EQ(res->body, "1");
    }
    // One byte more: refused, and the connection ends after the answer.
    const std::string refusal = "Failed to buffer the request body: length limit exceeded";
    {
        Client c("127.0.0.1", port_);
        // A trailing space keeps the JSON valid, so the refusal can only come from the length.
        c.send(post_json("application/json", fits + " "));
        auto res = c.read_response();
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 413u);
        EXPECT_EQ(res->body, refusal);
        EXPECT_EQ(res->headers["content-type"], "text/plain; charset=utf-8");
        EXPECT_TRUE(c.closed_by_server());
    }
    // The same for a chunked body that grows past the limit.
    {
        Client c("127.0.0.1", port_);
        std::string chunk(1024 * 1024, ' ');
        std::string request = "POST /json HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                              "Transfer-Encoding: chunked\r\n\r\n";
        // Chunk sizes are in hexadecimal: 100000 is 1048576 bytes, the size of chunk. No total is
        // declared, so the server has to count as it reads; two chunks just reach two mebibytes
        // and the third goes over.
        for (int i = 0; i < 3; ++i) request += "100000\r\n" + chunk + "\r\n";
        request += "0\r\n\r\n";
        c.send(request);
        auto res = c.read_response();
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 413u);
        EXPECT_EQ(res->body, refusal);
        EXPECT_TRUE(c.closed_by_server());
    }
}

TEST_F(ServerTest, ExpectContinueIsHonoured) {
    Client c("127.0.0.1", port_);
    // Only the header is sent and the body is held back. A server that waited for the body without
    // first answering 100 would leave both sides waiting.
    c.send("POST /json HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
           "Expect: 100-continue\r\n\r\n");
    auto go_on = c.read_response();
    ASSERT_TRUE(go_on);
    EXPECT_EQ(go_on->status, 100u);
    c.send("{}");
    // The 100 was only an interim answer, so the same request gets a second, final one.
    auto res = c.read_response();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200u);
}

TEST_F(ServerTest, FailingHandlerGets500AndOneErrorLineAndTheConnectionGoesOn) {
    Client c("127.0.0.1", port_);
    testing::internal::CaptureStderr();
    c.send("GET /boom HTTP/1.1\r\nHost: x\r\n\r\n");
    auto failed = c.read_response();
    // The capture ends before the first assertion, since a fatal failure would otherwise return
    // with stderr still redirected. Reading the answer first means the error line must be written
    // before the answer arrives.
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 500u);
    // The client sees only the generic text; the exception's message goes to the log line alone.
    EXPECT_EQ(failed->body, "Internal Server Error");
    EXPECT_EQ(failed->headers["content-type"], "text/plain; charset=utf-8");
    EXPECT_EQ(errors, "[ERROR] Unhandled failure answering /boom: handler failed\n");

    c.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    auto next = c.read_response();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "hello");
}

TEST_F(ServerTest, MalformedRequestGets400AndTheConnectionCloses) {
    Client c("127.0.0.1", port_);
    c.send("this is not http\r\n\r\n");
    auto res = c.read_response();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400u);
    // After a line that cannot be parsed there is no telling where the next request would begin,
    // so the connection cannot be kept.
    EXPECT_TRUE(c.closed_by_server());
}

TEST_F(ServerTest, WebSocketEchoThroughAFallbackAndCloseWhileReading) {
    asio::io_context client_io;
    // The client uses only blocking calls, so client_io is never run.
    beast::websocket::stream<tcp::socket> ws(client_io);
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    ws.handshake("localhost", "/ws");
    // The long text checks that a message far larger than the first comes back whole, five bytes
    // longer for the "echo " prefix.
    for (const std::string& text : {std::string("hi"), std::string(100000, 'z')}) {
        ws.write(asio::buffer(text));
        // Beast appends to the buffer it is given, so each message needs a fresh one to be
        // compared alone.
        beast::flat_buffer buffer;
        ws.read(buffer);
        EXPECT_TRUE(ws.got_text());
        EXPECT_EQ(beast::buffers_to_string(buffer.data()), "echo " + text);
    }
    ws.write(asio::buffer(std::string("elsewhere")));
    {
        beast::flat_buffer buffer;
        ws.read(buffer);
        EXPECT_EQ(beast::buffers_to_string(buffer.data()), "written elsewhere");
    }
    ws.write(asio::buffer(std::string("bye")));
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    // A close from the peer is reported as an error. This overload returns it in ec, where the
    // throwing one would end the test.
    ws.read(buffer, ec);
    EXPECT_EQ(ec, beast::websocket::error::closed);
    EXPECT_EQ(ws.reason().code, beast::websocket::close_code::normal);

    // A plain request on the WebSocket path is not claimed by the fallback.
    Client c("127.0.0.1", port_);
    c.send("GET /ws HTTP/1.1\r\nHost: x\r\n\r\n");
    auto res = c.read_response();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404u);
}

TEST_F(ServerTest, WebSocketHandshakeNeedsOneKeyOfSixteenBytes) {
    // Each key becomes its own header line, so an empty list sends no key header and two entries
    // send it twice.
    auto upgrade = [](const std::vector<std::string>& keys) {
        std::string request = "GET /ws HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                              "Sec-WebSocket-Version: 13\r\n";
        for (const auto& key : keys) request += "Sec-WebSocket-Key: " + key + "\r\n";
        return request + "\r\n";
    };
    const std::string good = "dGhlIHNhbXBsZSBub25jZQ==";
    struct Case {
        const char* what;
        std::vector<std::string> keys;
        unsigned status;
    };
    // Keys of 16, 17 and 18 bytes all encode to 24 characters and differ only in padding: two
    // signs, one, none. A check of the text length alone would let the longer ones through.
    const Case cases[] = {
        {"one key of 16 bytes", {good}, 101},
        {"no key", {}, 400},
        {"the key twice", {good, good}, 400},
        {"12 bytes", {"dGhlIHNhbXBsZSBu"}, 400},
        {"17 bytes", {"dGhlIHNhbXBsZSBub25jZXg="}, 400},
        {"18 bytes", {"dGhlIHNhbXBsZSBub25jZXh4"}, 400},
        {"16 bytes without the padding", {"dGhlIHNhbXBsZSBub25jZQ"}, 400},
        {"a character outside base64", {"dGhlIHNhbXBsZSBub25jZ*=="}, 400},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Client c("127.0.0.1", port_);
        c.send(upgrade(k.keys));
        auto res = c.read_response();
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, k.status);
        if (k.status == 101) {
            // The WebSocket standard derives this value from the key by a fixed rule, so it can be
            // written out for the one good key.
            EXPECT_EQ(res->headers["sec-websocket-accept"], "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
        } else {
            EXPECT_TRUE(c.closed_by_server());
        }
    }
}

TEST(ServerBind, ReportsErrorsAsText) {
    asio::io_context io;
    // Port 0 lets the system choose a free port, and port() then tells which. The result must stay
    // in scope, because the later binds need the port to be held. The io_context is never run, so
    // errors have to come back from bind() directly.
    auto first = http::Server::bind(io.get_executor(), "[::]", 0);
    ASSERT_TRUE(first) << first.error();
    auto taken = http::Server::bind(io.get_executor(), "[::]", (*first)->port());
    ASSERT_FALSE(taken);
    EXPECT_FALSE(taken.error().empty());
    auto v4 = http::Server::bind(io.get_executor(), "127.0.0.1", (*first)->port());
    EXPECT_FALSE(v4);  // the IPv6 wildcard holds the IPv4 side too
    auto bad = http::Server::bind(io.get_executor(), "not an address", 0);
    ASSERT_FALSE(bad);
    EXPECT_FALSE(bad.error().empty());
}

// Connections are spread over the event loops; each stays on its loop from
// accept to close, and every concurrent client gets its own answers.
TEST(ServerThreads, ConnectionsSpreadOverTheLoopsEachStayingOnOne) {
    constexpr unsigned kLoops = 4;
    constexpr int kClients = 16, kRequests = 25;
    // The handler runs on several loop threads at once, so the map is filled under this lock.
    std::mutex mu;
    std::map<std::string, std::set<std::thread::id>> threads_of;  // by client
    auto router = std::make_shared<http::Router>();
    router->add(http::Method::Post, "/echo", [&](http::Request& req, const http::PathParams&) -> asio::awaitable<http::Response> {
        {
            std::lock_guard lock(mu);
            threads_of[std::string(req.header("x-client").value_or(""))].insert(std::this_thread::get_id());
        }
        // Echoing the body exposes mixed-up answers, since each request has its own text: client 3
        // sends "3/7" as its request number 7.
        co_return http::Response::text(200, req.body);
    });
    http_test::RunningServer server({}, kLoops);
    server.start(router);

    std::vector<std::thread> clients;
    std::atomic<int> wrong{0};
    for (int c = 0; c < kClients; ++c) {
        // The client number is captured by value, because the loop variable changes while the
        // thread is running.
        clients.emplace_back([&, c] {
            http_test::RawClient client("127.0.0.1", server.port());
            for (int i = 0; i < kRequests; ++i) {
                const std::string body = std::to_string(c) + "/" + std::to_string(i);
                client.send("POST /echo HTTP/1.1\r\nHost: x\r\nX-Client: " + std::to_string(c) +
                            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
                auto res = client.read_response();
                if (!res || res->status != 200 || res->body != body) ++wrong;
            }
        });
    }
    // Once the clients are joined, their exchanges are over, and threads_of is read below without
    // the lock.
    for (auto& t : clients) t.join();
    EXPECT_EQ(wrong, 0);

    std::set<std::thread::id> all;
    ASSERT_EQ(threads_of.size(), std::size_t(kClients));
    for (const auto& [client, threads] : threads_of) {
        EXPECT_EQ(threads.size(), 1u) << "client " << client << " moved between threads";
        all.insert(threads.begin(), threads.end());
    }
    // One thread per client would also hold if a single loop did all the work. The union of the
    // threads shows that all four loops took connections.
    EXPECT_EQ(all.size(), kLoops);
}

// The bytes Beast itself writes for an answer: what the server's own writing
// of answers must match.
std::string as_beast_writes_it(const http::Response& res, bool head, bool keep_alive) {
    std::ostringstream out;
    out << http::detail::beast_response(res, head, keep_alive);
    return out.str();
}

TEST(ServerAnswers, AreWrittenByteForByteAsBeastWritesThem) {
    // The given list replaces the response's headers as a whole; it does not add to them.
    auto with = [](http::Response res, std::vector<http::Header> headers) {
        res.headers = std::move(headers);
        return res;
    };
    // The position in this list is the number in the request path. The handler refers to the list,
    // so it is declared before the server and outlives it.
    const std::vector<http::Response> answers = {
        http::Response::empty(404),
        http::Response::text(200, "hello"),
        http::Response::json(R"({"a":[1,2]})"),
        http::Response::text(400, "Bad Request: no"),
        with(http::Response::empty(405), {{"allow", "GET,HEAD"}}),
        with(http::Response::text(303, ""), {{"location", "/docs/"}, {"cache-control", " no-cache\t"}}),
        with(http::Response::empty(304), {{"etag", "\"abc\""}}),
        http::Response::empty(204),
        http::Response::text(599, "unknown status"),
        http::Response::text(500, std::string(100000, 'x')),
        // Fields Beast manages itself.
        with(http::Response::text(200, "abc"), {{"content-length", "99"}}),
        with(http::Response::text(200, "up"), {{"connection", "upgrade"}}),
    };
    auto router = std::make_shared<http::Router>();
    router->add(http::Method::Get, "/answer/{n}",
                [&answers](http::Request&, const http::PathParams& params) -> asio::awaitable<http::Response> {
                    co_return answers.at(std::stoul(std::string(*params.get("n"))));
                });
    http_test::RunningServer server;
    server.start(router);
    for (std::size_t n = 0; n < answers.size(); ++n) {
        for (const char* method : {"GET", "HEAD"}) {
            SCOPED_TRACE(fmt::format("{} answer {}", method, n));
            const bool head = std::string_view(method) == "HEAD";
            // The blank line that ends the header is left off, so the second use can still add
            // Connection: close.
            const std::string request = fmt::format("{} /answer/{} HTTP/1.1\r\nHost: x\r\n", method, n);
            // Kept alive, then closed.
            http_test::RawClient client("127.0.0.1", server.port());
            client.send(request + "\r\n" + request + "Connection: close\r\n\r\n");
            // Reading up to the close compares the whole stream, so stray bytes, such as a body
            // after a HEAD answer, would show as well.
            EXPECT_EQ(client.read_rest(),
                      as_beast_writes_it(answers[n], head, true) + as_beast_writes_it(answers[n], head, false));
        }
    }
}
