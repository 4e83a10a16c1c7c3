// Router semantics and the body and path extractors, without sockets.
#include "platform/common/asio.h"  // before any Asio header

#include <gtest/gtest.h>

#include <string>

#include "platform/http/extract.h"
#include "platform/http/http.h"
#include "tests/support/run_awaitable.h"

namespace http = platform::http;
namespace asio = boost::asio;
using test_support::run_awaitable;

namespace {

// Checks routes, merging and fallbacks by calling Router::dispatch directly, then the extractors
// json_body and path_integer on requests built by hand. Handlers made by answer() and
// fallback_for() reply with a known text, so the body of a response tells which of them ran and
// which path parameters it received. The local dispatch() turns a method and target into a request
// and waits for the response. The extractor tests use no router: post_with() builds the request
// and toy_reader stands for a JSON reader.
http::Handler answer(std::string text) {
    // The lambda is a coroutine, so text lives in the closure and not in the coroutine frame: the
    // router holding the handler must outlive the awaitable.
    return [text](http::Request&, const http::PathParams& params) -> asio::awaitable<http::Response> {
        // Copied because the captured text is const here and has to stay unchanged for the next
        // request.
        std::string body = text;
        for (const auto& [name, value] : params.values) body += " " + name + "=" + value;
        co_return http::Response::text(200, body);
    };
}

// Makes a fallback that claims a single path. Returning nullopt means "not mine" and lets the
// router ask the next fallback.
http::Fallback fallback_for(std::string path, std::string text) {
    return [path, text](http::FallbackContext& ctx) -> asio::awaitable<std::optional<http::Response>> {
        if (ctx.request().path != path) co_return std::nullopt;
        co_return http::Response::text(200, text);
    };
}

// Waits for the response before returning, so req may live on the stack and a temporary router may
// be passed in. The query is split off first, because routes are matched against the path alone.
http::Response dispatch(const http::Router& router, http::Method method, std::string target) {
    http::Request req;
    req.method = method;
    req.target = target;
    auto q = target.find('?');
    req.path = target.substr(0, q);
    if (q != std::string::npos) req.query = target.substr(q + 1);
    return run_awaitable([&] { return router.dispatch(req, nullptr); });
}

// POST is added before GET on the events path, and the Allow test relies on that order. The
// standings route extends the path of the event route, so a router that matched prefixes would be
// noticed.
http::Router api_router() {
    http::Router r;
    r.add(http::Method::Post, "/api/v2/events", answer("post events"));
    r.add(http::Method::Get, "/api/v2/events", answer("get events"));
    r.add(http::Method::Get, "/api/v3/event/{id}/standings", answer("standings"));
    r.add(http::Method::Get, "/api/v3/event", answer("event"));
    return r;
}

}  // namespace

TEST(Router, AnswersByExactPathAndMethod) {
    auto router = api_router();
    struct Case {
        http::Method method;
        std::string target;
        unsigned status;
        std::string body;
    };
    // A path that matches a route but not its method gives 405; a path that matches no route gives
    // 404. Matching heeds case and trailing slashes, and {id} takes exactly one segment that is
    // not empty: "/event//standings" and "/event/1/2/standings" are both 404.
    const Case cases[] = {
        {http::Method::Post, "/api/v2/events", 200, "post events"},
        {http::Method::Get, "/api/v2/events", 200, "get events"},
        {http::Method::Get, "/api/v2/events?season=1", 200, "get events"},
        {http::Method::Head, "/api/v2/events", 200, "get events"},  // the server drops the body
        {http::Method::Put, "/api/v2/events", 405, ""},
        {http::Method::Delete, "/api/v3/event", 405, ""},
        {http::Method::Get, "/api/v2/events/", 404, ""},
        {http::Method::Get, "/api/v2/Events", 404, ""},
        {http::Method::Get, "/api/v2", 404, ""},
        {http::Method::Get, "/", 404, ""},
        {http::Method::Get, "/api/v3/event/42/standings", 200, "standings id=42"},
        // Any segment matches; the handler's path extractor refuses what is not a number.
        {http::Method::Get, "/api/v3/event/abc/standings", 200, "standings id=abc"},
        {http::Method::Get, "/api/v3/event//standings", 404, ""},
        {http::Method::Get, "/api/v3/event/42/standings/", 404, ""},
        {http::Method::Get, "/api/v3/event/1/2/standings", 404, ""},
        {http::Method::Post, "/api/v3/event/42/standings", 405, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto res = dispatch(router, c.method, c.target);
        EXPECT_EQ(res.status, c.status);
        EXPECT_EQ(res.body, c.body);
        // Besides the empty body, a 404 from the router itself carries no Content-Type.
        if (c.status == 404) {
            EXPECT_FALSE(res.content_type);
        }
    }
}

TEST(Router, MethodNotAllowedListsTheRoutedMethods) {
    auto res = dispatch(api_router(), http::Method::Put, "/api/v2/events");
    ASSERT_EQ(res.status, 405u);
    ASSERT_EQ(res.headers.size(), 1u);
    EXPECT_EQ(res.headers[0].name, "allow");
    // Methods come in the order they were added. HEAD was not added by hand: it is listed because
    // GET handlers answer it too.
    EXPECT_EQ(res.headers[0].value, "POST,GET,HEAD");
}

TEST(Router, LiteralSegmentWinsOverParameterWhateverTheOrder) {
    http::Router r;
    // The parameter route is added first on purpose: a router that took the first match would
    // answer "/a/b" with "param x=b".
    r.add(http::Method::Get, "/a/{x}", answer("param"));
    r.add(http::Method::Get, "/a/b", answer("literal"));
    EXPECT_EQ(dispatch(r, http::Method::Get, "/a/b").body, "literal");
    EXPECT_EQ(dispatch(r, http::Method::Get, "/a/c").body, "param x=c");
}

// Fallbacks are asked in the order added, and the first that returns a response ends the search.
// When all of them return nullopt, the answer is 404.
TEST(Router, FallbacksRunInOrderForUnclaimedRequestsOnly) {
    http::Router r = api_router();
    r.add_fallback(fallback_for("/socket.io/", "first"));
    r.add_fallback(fallback_for("/socket.io/", "second"));  // never reached for that path
    r.add_fallback(fallback_for("/other", "second"));
    EXPECT_EQ(dispatch(r, http::Method::Get, "/socket.io/?EIO=4").body, "first");
    EXPECT_EQ(dispatch(r, http::Method::Get, "/other").body, "second");
    EXPECT_EQ(dispatch(r, http::Method::Get, "/nothing").status, 404u);
    // A routed path never reaches the fallbacks, not even with another method.
    r.add_fallback([](http::FallbackContext&) -> asio::awaitable<std::optional<http::Response>> {
        co_return http::Response::text(200, "catch-all");
    });
    // The catch-all would accept this request, but the path is routed, so the wrong method is
    // settled as 405 before any fallback is asked.
    EXPECT_EQ(dispatch(r, http::Method::Put, "/api/v2/events").status, 405u);
    EXPECT_EQ(dispatch(r, http::Method::Get, "/nothing").body, "catch-all");
}

// Both routers know "/x", one with POST and one with GET; that is no conflict, and after the merge
// one path serves both. Both also claim "/f", where the fallback of the receiving router wins
// because those of b are appended after it.
TEST(Router, MergeJoinsMethodsOfOnePathAndAppendsFallbacks) {
    http::Router a;
    a.add(http::Method::Post, "/x", answer("post"));
    a.add_fallback(fallback_for("/f", "from a"));
    http::Router b;
    b.add(http::Method::Get, "/x", answer("get"));
    b.add(http::Method::Get, "/y", answer("y"));
    b.add_fallback(fallback_for("/f", "from b"));
    b.add_fallback(fallback_for("/g", "g from b"));
    // The merge takes b over, so b is not used after this line.
    a.merge(std::move(b));
    EXPECT_EQ(dispatch(a, http::Method::Post, "/x").body, "post");
    EXPECT_EQ(dispatch(a, http::Method::Get, "/x").body, "get");
    EXPECT_EQ(dispatch(a, http::Method::Get, "/y").body, "y");
    EXPECT_EQ(dispatch(a, http::Method::Get, "/f").body, "from a");
    EXPECT_EQ(dispatch(a, http::Method::Get, "/g").body, "g from b");
}

// Three refusals, each with invalid_argument: the same method and path added twice, a path without
// a leading slash, and a duplicate that appears when two routers are merged.
TEST(Router, RefusesAmbiguousOrMalformedRoutes) {
    http::Router r;
    r.add(http::Method::Get, "/x", answer("1"));
    EXPECT_THROW(r.add(http::Method::Get, "/x", answer("2")), std::invalid_argument);
    EXPECT_THROW(r.add(http::Method::Get, "x", answer("3")), std::invalid_argument);
    // On its own this router is valid; its "/x" clashes with that of r only once they are merged.
    http::Router other;
    other.add(http::Method::Get, "/x", answer("4"));
    EXPECT_THROW(r.merge(std::move(other)), std::invalid_argument);
}

TEST(Router, ResponseConstructorsSetTheContentType) {
    EXPECT_EQ(http::Response::json("{}").content_type, "application/json");
    EXPECT_EQ(http::Response::json("{}").status, 200u);
    // Plain text with a body says so; an empty body has no Content-Type.
    EXPECT_EQ(http::Response::text(404, "Event not found").content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(http::Response::text(400, "x").content_type, "text/plain; charset=utf-8");
    EXPECT_FALSE(http::Response::text(303, "").content_type);
    EXPECT_FALSE(http::Response::empty(200).content_type);
}

// ---- extractors ----

namespace {

struct Reading {
    std::string text;
};

// A reader that only knows two bodies, to see each outcome passed through.
platform::Expected<Reading, http::JsonError> toy_reader(std::string_view body) {
    if (body == "ok") return Reading{"read"};
    if (body == "data") return platform::unexpected(http::JsonError{http::JsonErrorKind::Data, "time: missing"});
    // Any other body counts as a syntax error. The "{" row gets its 400 this way, without a real
    // JSON parser.
    return platform::unexpected(http::JsonError{http::JsonErrorKind::Syntax, "expected value at line 1 column 1"});
}

// Without a content type the header is left out altogether, which differs from an empty value. The
// size limit is simulated by the flag alone: the 413 row has an empty body.
http::Request post_with(std::optional<std::string> content_type, std::string body, bool too_large = false) {
    http::Request req;
    req.method = http::Method::Post;
    req.path = req.target = "/api/v2/events";
    if (content_type) req.headers.push_back({"content-type", *content_type});
    req.body = std::move(body);
    req.body_too_large = too_large;
    return req;
}

}  // namespace

TEST(JsonBody, RecognisesJsonContentTypes) {
    // The type must be "application" in any letter case, and the subtype "json" or one ending in
    // "+json": "vnd.api+json" passes, "json+x" does not. One malformed parameter spoils the whole
    // header, though empty ones between semicolons are allowed. In the row ending in a backslash
    // and a quote, that quote is escaped, so the quoted string is never closed.
    const std::pair<const char*, bool> cases[] = {
        {"application/json", true},
        {"application/json; charset=utf-8", true},
        {"application/json;charset=UTF-8", true},
        {"Application/JSON", true},
        {" application/json ", true},
        {"application/vnd.api+json", true},
        {"application/problem+json; charset=utf-8", true},
        {"application/jsonx", false},
        {"application/json+x", false},
        {"text/json", false},
        {"text/plain", false},
        {"application", false},
        {"", false},
        {"application/ json", false},
        // Header text only, and parameters that parse as "; name=value".
        {"Application/JSON ; charset=\"utf-8\"", true},
        {"application/json;\tcharset=utf-8; q=\"a \\\" b\"", true},
        {"application/json;", true},
        {"application/json; ; charset=utf-8", true},
        {"application/json; x=\xc3\xa9", false},
        {"application/json; x=\"\xc3\xa9\"", false},
        {"application/json\x01", false},
        {"application/json; charset", false},
        {"application/json; charset=", false},
        {"application/json; =utf-8", false},
        {"application/json; charset = utf-8", false},
        {"application/json; charset=utf 8", false},
        {"application/json; charset=\"utf-8", false},
        {"application/json; charset=\"utf-8\\\"", false},
        {"application/json, text/plain", false},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(http::is_json_content_type(value), expected) << value;
    }
}

// The content type is checked first, then the size, then the body. The reader's error kind picks
// the status, Syntax giving 400 and Data 422, and its own message follows a fixed prefix.
TEST(JsonBody, RejectionsComeInOrderWithTheirTexts) {
    struct Case {
        http::Request request;
        unsigned status;
        std::string body;
    };
    const std::string wrong_type = "Expected request with `Content-Type: application/json`";
    Case cases[] = {
        {post_with(std::nullopt, "ok"), 415, wrong_type},
        {post_with("text/plain", "ok"), 415, wrong_type},
        {post_with("text/plain", "", true), 415, wrong_type},  // content type is checked first
        {post_with("application/json", "", true), 413, "Failed to buffer the request body: length limit exceeded"},
        {post_with("application/json", "{"), 400,
         "Failed to parse the request body as JSON: expected value at line 1 column 1"},
        {post_with("application/json", "data"), 422,
         "Failed to deserialize the JSON body into the target type: time: missing"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto read = http::json_body(c.request, toy_reader);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().status, c.status);
        EXPECT_EQ(read.error().body, c.body);
        EXPECT_EQ(read.error().content_type, "text/plain; charset=utf-8");
    }
    // Reading owns its string, so the result stays valid after the temporary request is gone.
    auto ok = http::json_body(post_with("application/json; charset=utf-8", "ok"), toy_reader);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->text, "read");
}

TEST(PathParameter, ReadsSigned64BitOrRefusesWithInvalidUrl) {
    struct Case {
        std::string raw;
        std::optional<std::int64_t> value;
        std::string refusal;
    };
    // The raw segment is percent-decoded before it is parsed: "%31%32" becomes "12" and then 12. A
    // plus stays a sign and does not turn into a blank as it does in a form, or "+7" would be
    // refused. Refusals quote the decoded text, so "%20" shows up as a blank.
    const Case cases[] = {
        {"42", 42, ""},
        {"-5", -5, ""},
        {"+7", 7, ""},
        {"%31%32", 12, ""},
        {"9223372036854775807", INT64_MAX, ""},
        {"-9223372036854775808", INT64_MIN, ""},
        {"abc", std::nullopt, "Invalid URL: Cannot parse `abc` to a `i64`"},
        {"9223372036854775808", std::nullopt, "Invalid URL: Cannot parse `9223372036854775808` to a `i64`"},
        {"1.5", std::nullopt, "Invalid URL: Cannot parse `1.5` to a `i64`"},
        {"%20", std::nullopt, "Invalid URL: Cannot parse ` ` to a `i64`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        http::PathParams params;
        // Stored undecoded, so it is path_integer that has to decode it.
        params.values.emplace_back("id", c.raw);
        // The template argument also names the type in the refusal: std::int64_t is reported as
        // `i64`.
        auto read = http::path_integer<std::int64_t>(params, "id");
        if (c.value) {
            ASSERT_TRUE(read);
            EXPECT_EQ(*read, *c.value);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().status, 400u);
            EXPECT_EQ(read.error().body, c.refusal);
            EXPECT_EQ(read.error().content_type, "text/plain; charset=utf-8");
        }
    }
}
