// The engine driven in-process through its HTTP fallback, with fake WebSockets.
#include "tests/socketio/harness.h"

#include <atomic>
#include <set>

using namespace socketio_test;
using http::Method;

namespace {

// Throws when the body is not JSON or has no "code" number, so a normal poll answer handed in by
// mistake fails the test loudly. For {"code":3,"message":"Bad request"} it gives 3.
int error_code_of(const http::Response& r) { return nlohmann::json::parse(r.body).at("code").get<int>(); }

// Short enough for a quick test, long enough for a loaded machine to answer in time.
sio::Options fast_heartbeat() {
    sio::Options o;
    // With these two values a client that never answers has about 100 + 300 = 400 ms before it
    // counts as gone. The sleeps and loop counts in the heartbeat tests are chosen to outlast that
    // sum, so change them together.
    o.ping_interval = 100ms;
    o.ping_timeout = 300ms;
    return o;
}

}  // namespace

TEST(EngineRequests, PassesOtherPathsOn) {
    Harness h;
    // The last two are near misses: "/socket" is only a prefix of the served path, and
    // "/Socket.io/" differs in case alone. Both must be left to other handlers.
    for (auto path : {"/nothing", "/", "/api/events", "/socket", "/Socket.io/?EIO=4&transport=polling"}) {
        EXPECT_FALSE(h.request(Method::Get, path).claimed) << path;
    }
    EXPECT_TRUE(h.request(Method::Get, "/socket.io/?EIO=4&transport=polling").claimed);
}

TEST(EngineRequests, MalformedRequestsGet400WithReason) {
    Harness h;
    // A real session is needed for the PUT row, which must fail because of its method and not
    // because of an unknown sid.
    auto sid = h.open_polling();
    struct Case {
        Method method;
        std::string target;
        int code;
    };
    // The rows also pin the order of the checks. The first target lacks both EIO and transport and
    // gets 5, so the protocol version is judged before the transport.
    const Case cases[] = {
        {Method::Get, "/socket.io/", 5},
        {Method::Get, "/socket.io/?transport=polling", 5},
        {Method::Get, "/socket.io/?EIO=3&transport=polling", 5},
        {Method::Get, "/socket.io/?EIO=abc&transport=polling", 5},
        {Method::Get, "/socket.io/?EIO=4", 0},
        {Method::Get, "/socket.io/?EIO=4&transport=flashsocket", 0},
        {Method::Get, "/socket.io/?EIO=4&transport=polling&sid=unknown", 1},
        {Method::Post, "/socket.io/?EIO=4&transport=polling&sid=unknown", 1},
        {Method::Post, "/socket.io/?EIO=4&transport=polling", 2},
        {Method::Get, "/socket.io/?EIO=4&transport=websocket", 3},  // not an upgrade request
        {Method::Put, "/socket.io/?EIO=4&transport=polling&sid=" + sid, 3},
    };
    for (const auto& c : cases) {
        auto a = h.request(c.method, c.target);
        ASSERT_TRUE(a.claimed) << c.target;
        EXPECT_EQ(a.response.status, 400u) << c.target;
        EXPECT_EQ(a.response.content_type, "application/json");
        EXPECT_EQ(error_code_of(a.response), c.code) << c.target;
    }
    // The PUT named this session, and a request refused for its method must not end it.
    EXPECT_TRUE(h.alive(sid));
}

// The harness runs with default options here, so these numbers are the defaults in milliseconds
// and bytes. The 100000 is the same limit that the POST size test and the WebSocket read limit
// rely on.
TEST(EnginePolling, HandshakeAnnouncesTheServedSettings) {
    Harness h;
    auto open = h.handshake();
    EXPECT_EQ(open["sid"].get<std::string>().size(), 20u);
    EXPECT_EQ(open["upgrades"], nlohmann::json::array({"websocket"}));
    EXPECT_EQ(open["pingInterval"], 25000);
    EXPECT_EQ(open["pingTimeout"], 20000);
    EXPECT_EQ(open["maxPayload"], 100000);
    EXPECT_NE(h.open_polling(), h.open_polling());
}

TEST(EnginePolling, JoinedClientGetsBroadcastsInOrderBatchedInOneAnswer) {
    Harness h;
    auto sid = h.open_polling();
    // "40" is an Engine.IO message (4) carrying a Socket.IO connect (0) for the namespace "/".
    EXPECT_EQ(h.post(sid, "40").body, "ok");
    auto connect = h.get(sid);
    EXPECT_EQ(connect.content_type, "text/plain; charset=UTF-8");
    // Dropping the two type digits of "40{...}" leaves the JSON object.
    auto answer = nlohmann::json::parse(connect.body.substr(2));
    EXPECT_TRUE(answer["sid"].is_string());
    // The Socket.IO id must not be the Engine.IO session id, which is the one used in request
    // URLs.
    EXPECT_NE(answer["sid"], sid);

    // emit returns something that tests true only when a client missed the packet, hence
    // EXPECT_FALSE for success here and below. No GET is open, so the three packets pile up in the
    // queue and the next GET takes them together.
    EXPECT_FALSE(h.emit("a", "1"));
    EXPECT_FALSE(h.emit("b", R"({"x":[1,2],"y":null})"));
    EXPECT_FALSE(h.emit("c", R"("text")"));
    EXPECT_EQ(packets(h.get(sid).body),
              (std::vector<std::string>{R"(42["a",1])", R"(42["b",{"x":[1,2],"y":null}])", R"(42["c","text"])"}));
}

TEST(EnginePolling, PendingGetWakesOnBroadcast) {
    Harness h;
    auto sid = h.joined_polling();
    auto pending = h.start(Method::Get, Harness::url(sid));
    // The timeout proves that the GET is being held open on an empty queue. Without this check the
    // broadcast could come first, and the GET would just collect a queued packet without being
    // woken at all.
    EXPECT_EQ(pending.wait_for(50ms), std::future_status::timeout);
    EXPECT_FALSE(h.emit("new_lap", R"({"id":7})"));
    EXPECT_EQ(pending.get().response.body, R"(42["new_lap",{"id":7}])");
}

TEST(EnginePolling, OtherNamespacesAreRefusedAndGetNoBroadcasts) {
    Harness h;
    auto sid = h.open_polling();
    EXPECT_EQ(h.post(sid, "40/admin,").body, "ok");
    EXPECT_EQ(h.get(sid).body, R"(44/admin,{"message":"Invalid namespace"})");
    // A refused namespace leaves the session open but not a recipient, so the broadcast passes it
    // by and reports no failure.
    EXPECT_FALSE(h.emit("x", "1"));
    // Joining "/" afterwards works; the earlier broadcast was never queued.
    EXPECT_EQ(h.post(sid, "40").body, "ok");
    auto body = h.get(sid).body;
    // Had the broadcast been queued for this session, it would show up here as a second packet
    // next to the connect answer.
    EXPECT_EQ(packets(body).size(), 1u) << body;
    EXPECT_EQ(body.substr(0, 3), "40{");
}

TEST(EnginePolling, WhatClientsSendIsIgnored) {
    Harness h;
    auto sid = h.joined_polling();
    // The literals are split after each separator because a hex escape takes every hex digit that
    // follows: "\x1e421" would be read as one oversized character. The packets are an event, an
    // event with ack id 1, an ack, a binary event, its base64 attachment, a connect to "/other"
    // and a message with no valid Socket.IO type.
    auto r = h.post(sid, "42[\"hello\",{\"a\":1}]\x1e" "421[\"with ack\"]\x1e" "43[1]\x1e"
                         "451-[\"bin\",{\"_placeholder\":true,\"num\":0}]\x1e" "bAQID\x1e" "40/other,\x1e" "4garbage");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, "ok");
    EXPECT_FALSE(h.emit("after", "0"));
    auto body = h.get(sid).body;
    // Only the refusal of "/other" and the broadcast: no reply to anything else.
    EXPECT_EQ(packets(body),
              (std::vector<std::string>{R"(44/other,{"message":"Invalid namespace"})", R"(42["after",0])"}));
}

TEST(EnginePolling, BadPostsEndTheSession) {
    Harness h;
    // In turn: an empty body, an unknown packet type, a trailing separator that leaves an empty
    // last packet, a type digit outside the protocol, and one byte more than the limit of 100000.
    for (std::string body : {std::string(), std::string("abc"), std::string("40\x1e"), std::string("8"),
                             std::string(100001, '4')}) {
        // Each body ends its session, so every round needs a new one.
        auto sid = h.joined_polling();
        auto r = h.post(sid, body);
        EXPECT_EQ(r.status, body.size() > 100000 ? 413u : 400u) << body.size();
        EXPECT_FALSE(h.alive(sid));
    }
    // The largest allowed body is fine.
    auto sid = h.joined_polling();
    // One type digit plus 99999 characters is exactly 100000 bytes. The content is not a valid
    // Socket.IO packet, but like "4garbage" above it is ignored and does not fail the POST.
    EXPECT_EQ(h.post(sid, "4" + std::string(99999, 'x')).status, 200u);
}

TEST(EnginePolling, OverlappingGetsEndTheSession) {
    Harness h;
    auto sid = h.joined_polling();
    auto a = h.start(Method::Get, Harness::url(sid));
    auto b = h.start(Method::Get, Harness::url(sid));
    // Whichever came second is refused; the one waiting gets the close packet.
    std::multiset<std::string> bodies{a.get().response.body, b.get().response.body};
    EXPECT_EQ(bodies.count("1"), 1u);
    EXPECT_EQ(bodies.count(R"({"code":3,"message":"Bad request"})"), 1u);
    EXPECT_FALSE(h.alive(sid));
}

// Each join or refused namespace queues an answer; a client that keeps asking
// without reading them must not grow its queue without bound.
TEST(EnginePolling, ClientThatSendsWithoutReadingIsDropped) {
    // Puts the separator between copies and none at the end, since a trailing one would make the
    // whole POST malformed. Two copies of "41" give "41", the separator, "41".
    auto repeat = [](std::string_view packet, int times) {
        std::string body;
        for (int i = 0; i < times; ++i) body += std::string(i ? "\x1e" : "") + std::string(packet);
        return body;
    };
    Harness h;
    // The second body joins and leaves "/" 200 times, so repeated joins are limited just as
    // refusals are. The POST is still answered with 200; only the session is gone afterwards.
    for (auto body : {repeat("40/admin,", 200), repeat("40\x1e" "41", 200)}) {
        auto sid = h.open_polling();
        EXPECT_EQ(h.post(sid, body).status, 200u);
        EXPECT_FALSE(h.alive(sid)) << body.substr(0, 12);
    }
    // A few answers waiting is normal.
    auto sid = h.open_polling();
    EXPECT_EQ(h.post(sid, repeat("40/admin,", 20)).status, 200u);
    EXPECT_EQ(packets(h.get(sid).body).size(), 20u);
}

TEST(EnginePolling, ClosePacketEndsTheSession) {
    Harness h;
    auto sid = h.joined_polling();
    EXPECT_EQ(h.post(sid, "1").status, 200u);
    // A closed session is forgotten, so its sid now gets the same code 1 as one that never
    // existed.
    EXPECT_EQ(error_code_of(h.get(sid)), 1);
    EXPECT_FALSE(h.emit("x", "1"));
}

TEST(EngineBroadcast, NoClientIsNoError) {
    Harness h;
    EXPECT_FALSE(h.emit("x", "1"));
    h.open_polling();  // connected to Engine.IO but not to "/"
    EXPECT_FALSE(h.emit("x", "1"));
}

TEST(EngineBroadcast, FullQueueMissesThePacketOthersStillGetIt) {
    Harness h;
    auto stalled = h.joined_polling();
    auto reader = h.joined_polling();
    // 128 packets is what one polling client's queue holds. Both clients are now full, and
    // emptying only the reader's queue makes the next emit fail for the stalled one alone.
    for (int i = 0; i < 128; ++i) EXPECT_FALSE(h.emit("e", std::to_string(i))) << i;
    EXPECT_EQ(packets(h.get(reader).body).size(), 128u);

    auto error = h.emit("e", "128");
    // Must stop the test on failure, because the lines below dereference the error.
    ASSERT_TRUE(error);
    ASSERT_EQ(error->failures.size(), 1u);
    EXPECT_EQ(error->failures[0].kind, sio::SendFailure::Kind::Full);
    EXPECT_EQ(error->failures[0].sid, stalled);
    EXPECT_EQ(error->debug(), "SendErrors([Full(\"" + stalled + "\")])");
    EXPECT_EQ(h.get(reader).body, R"(42["e",128])");

    // Once the stalled client polls, it has the first 128 and takes packets again.
    auto drained = packets(h.get(stalled).body);
    // Packet 128 was dropped for this client and did not push out an older one, so its queue still
    // runs from 0 to 127.
    ASSERT_EQ(drained.size(), 128u);
    EXPECT_EQ(drained.front(), R"(42["e",0])");
    EXPECT_EQ(drained.back(), R"(42["e",127])");
    EXPECT_FALSE(h.emit("e", "129"));
}

TEST(EngineBroadcast, ConcurrentEmittersKeepEachCallersOrder) {
    Harness h;
    std::vector<std::string> sids{h.joined_polling(), h.joined_polling(), h.joined_polling()};
    constexpr int kThreads = 4, kEach = 30;  // 120 packets: within one queue
    std::vector<std::thread> threads;
    std::atomic<int> errors{0};
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run. Failures are
        // counted in an atomic and checked after the join.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                if (h.emit("t" + std::to_string(t), std::to_string(i))) ++errors;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(errors, 0);
    for (const auto& sid : sids) {
        auto got = packets(h.get(sid).body);
        ASSERT_EQ(got.size(), std::size_t(kThreads * kEach));
        // next[t] is the number due from emitter t. Emitters may interleave freely: t1:0, t0:0,
        // t1:1 passes, while t1:1 before t1:0 fails. Together with the exact total of 120 this
        // also rules out lost and repeated packets.
        std::vector<int> next(kThreads, 0);
        for (const auto& p : got) {
            auto event = nlohmann::json::parse(p.substr(2));
            // The event name carries the emitter, so "t2" gives 2.
            int t = std::stoi(event[0].get<std::string>().substr(1));
            EXPECT_EQ(event[1].get<int>(), next[t]++) << p;
        }
    }
}

// A caller on an event-loop thread emits, and before its handler returns a
// later broadcast starts on another thread (as when the answer to one emit
// request has gone out and the next request arrives elsewhere). Each thread's
// clients still get the first one first.
TEST(EngineBroadcast, BroadcastFromAnEventLoopThreadIsNotOvertakenByALaterOne) {
    Harness h;
    std::vector<std::string> sids;
    for (unsigned i = 0; i < Harness::kThreads; ++i) sids.push_back(h.joined_polling());
    int n = 0;
    for (unsigned t = 0; t < Harness::kThreads; ++t) {
        std::promise<void> done;
        // n and the promises are captured by reference without a lock. That works because each
        // side waits for the other: the two emits never run at the same time, and the test thread
        // does not go on until done is set.
        asio::post(h.executor(t), [&] {
            h.io().emit("e", std::to_string(n++));
            std::promise<void> later;
            // Must land on a different thread from the one that is blocked below, so this needs at
            // least two harness threads. With one, the handler would wait for a task that cannot
            // start.
            asio::post(h.executor((t + 1) % Harness::kThreads), [&] {
                h.io().emit("e", std::to_string(n++));
                later.set_value();
            });
            // Blocking here keeps event-loop thread t busy until the second emit has returned.
            // Anything the first emit left for thread t to do later is therefore still undone when
            // the second one begins.
            later.get_future().wait();
            done.set_value();
        });
        done.get_future().wait();
    }
    // These emits went through h.io() and were not waited for. A GET sent too early could return
    // only part of the list.
    h.settle();
    std::vector<std::string> expected;
    for (int i = 0; i < n; ++i) expected.push_back("42[\"e\"," + std::to_string(i) + "]");
    for (const auto& sid : sids) EXPECT_EQ(packets(h.get(sid).body), expected) << sid;
}

// Requests go to the harness's threads in turn, so these clients live on every
// thread. Broadcasts are not waited for: each thread must still hand every
// client each packet once, in the caller's order, while other clients join and
// leave on all threads.
TEST(EngineBroadcast, ReachesClientsOnEveryThreadOnceInOrderWhileOthersComeAndGo) {
    Harness h;
    std::vector<Harness::WebSocketClient> sockets;
    for (unsigned i = 0; i < 2 * Harness::kThreads; ++i) sockets.push_back(h.joined_websocket());
    std::vector<std::string> polling;
    for (unsigned i = 0; i < Harness::kThreads; ++i) polling.push_back(h.joined_polling());

    std::atomic<bool> stop{false};
    // Clients leave in both ways, by a dropped WebSocket and by a close packet over polling, so
    // sessions are added and removed while the broadcasts are under way.
    std::thread churn([&] {
        while (!stop) {
            auto passing = h.joined_websocket();
            passing.pipe->close();
            auto sid = h.joined_polling();
            h.post(sid, "1");
        }
    });
    constexpr int kEvents = 120;  // within a polling client's queue
    for (int i = 0; i < kEvents; ++i) h.io().emit("e", std::to_string(i));

    auto expected = [](int i) { return "42[\"e\"," + std::to_string(i) + "]"; };
    for (auto& client : sockets) {
        for (int i = 0; i < kEvents; ++i) ASSERT_EQ(client.pipe->next(), expected(i)) << client.sid;
    }
    stop = true;
    churn.join();
    h.settle();
    // An empty result means nothing arrived within 50 ms. The loop above read all the expected
    // packets, so anything found here would be a duplicate.
    for (auto& client : sockets) EXPECT_EQ(client.pipe->next(50ms), "") << client.sid;
    for (auto& sid : polling) {
        auto got = packets(h.get(sid).body);
        ASSERT_EQ(got.size(), std::size_t(kEvents)) << sid;
        for (int i = 0; i < kEvents; ++i) EXPECT_EQ(got[i], expected(i)) << sid;
    }
}

TEST(EngineHeartbeat, SilentClientIsDroppedAnsweringClientStays) {
    Harness h(fast_heartbeat());
    auto silent = h.joined_polling();
    auto answering = h.joined_polling();
    std::atomic<bool> stop{false};
    std::thread ponger([&] {
        while (!stop) {
            auto body = h.get(answering).body;
            // Ends the loop when the session is over: a close packet, an empty body, or a JSON
            // error, which starts with a brace where a packet starts with a digit.
            if (body == "1" || body.empty() || body[0] == '{') return;
            for (auto& p : packets(body)) {
                // "2" is the server's ping and "3" the client's pong.
                if (p == "2") h.post(answering, "3");
            }
        }
    });
    EXPECT_TRUE(eventually([&] { return !h.alive(silent); }));
    // 500 ms is longer than the 400 ms a silent client gets, so this client is alive only because
    // its pongs were counted.
    std::this_thread::sleep_for(500ms);  // several more intervals
    EXPECT_TRUE(h.alive(answering));
    // Set before the wake-up packet, so that the loop sees it as soon as the GET returns.
    stop = true;
    h.emit("wake", "0");  // ends the pending GET
    ponger.join();
}

// The heartbeat keeps its default of 25 seconds, so only the connect timeout can end a session
// this quickly. A refused namespace does not count as joining.
TEST(EngineHeartbeat, ClientThatNeverJoinsIsDroppedAfterConnectTimeout) {
    sio::Options o;
    o.connect_timeout = 300ms;
    Harness h(o);
    auto idle = h.open_polling();
    auto refused = h.open_polling();
    h.post(refused, "40/admin,");
    auto joined = h.joined_polling();
    EXPECT_TRUE(eventually([&] { return !h.alive(idle) && !h.alive(refused); }));
    // The joined client was opened last, so its own 300 ms may not be over when the others go.
    // Waiting that long again puts it past the deadline.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(h.alive(joined));
}

TEST(EngineWebSocket, DirectSessionOpensJoinsAndReceives) {
    Harness h;
    auto pipe = std::make_shared<Pipe>();
    auto a = h.start(Method::Get, "/socket.io/?EIO=4&transport=websocket", {}, pipe).get();
    EXPECT_TRUE(a.accepted);
    auto open = pipe->next();
    ASSERT_EQ(open.substr(0, 1), "0");
    auto handshake = nlohmann::json::parse(open.substr(1));
    // The session already runs on a WebSocket, so there is nothing left to upgrade to, unlike in
    // the polling handshake.
    EXPECT_EQ(handshake["upgrades"], nlohmann::json::array());
    EXPECT_EQ(pipe->read_limit, 100000u);

    pipe->send("40");
    EXPECT_EQ(pipe->next().substr(0, 9), "40{\"sid\":");
    // This must bring no reply, or the next read would not be the broadcast "one".
    pipe->send("42[\"ignored\"]");
    EXPECT_FALSE(h.emit("one", "1"));
    EXPECT_FALSE(h.emit("two", "2"));
    EXPECT_EQ(pipe->next(), R"(42["one",1])");
    EXPECT_EQ(pipe->next(), R"(42["two",2])");

    // A polling request cannot use a WebSocket session.
    auto sid = handshake["sid"].get<std::string>();
    EXPECT_EQ(h.get(sid).status, 400u);

    pipe->close();  // the client went away
    // The status alone proves nothing, as a polling GET got 400 while the session was alive too.
    // Code 1 is what shows that the sid is no longer known.
    EXPECT_TRUE(eventually([&] { return h.get(sid).status == 400 && error_code_of(h.get(sid)) == 1; }));
}

TEST(EngineWebSocket, HeartbeatRunsOverWebSocket) {
    Harness h(fast_heartbeat());
    auto answering = std::make_shared<Pipe>();
    auto silent = std::make_shared<Pipe>();
    h.start(Method::Get, "/socket.io/?EIO=4&transport=websocket", {}, answering).get();
    h.start(Method::Get, "/socket.io/?EIO=4&transport=websocket", {}, silent).get();
    // Takes the open packet; the read after the join takes the connect answer. From then on only
    // pings should arrive.
    answering->next();
    answering->send("40");
    answering->next();
    // Six pings at 100 ms intervals last longer than the 400 ms allowed for silence, so the pongs
    // must have counted.
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(answering->next(), "2");
        answering->send("3");
    }
    EXPECT_TRUE(eventually([&] { return silent->is_closed(); }));
    EXPECT_FALSE(answering->is_closed());
}

TEST(EngineWebSocket, UpgradeFromPollingFlushesPendingPollAndSwitches) {
    Harness h;
    auto sid = h.joined_polling();
    auto pending = h.start(Method::Get, Harness::url(sid));

    auto pipe = std::make_shared<Pipe>();
    auto a = h.start(Method::Get, "/socket.io/?EIO=4&transport=websocket&sid=" + sid, {}, pipe).get();
    EXPECT_TRUE(a.accepted);
    pipe->send("2probe");
    EXPECT_EQ(pipe->next(), "3probe");
    // "6" is the Engine.IO noop. The probe releases the waiting poll with it, which lets a client
    // finish polling before it switches.
    EXPECT_EQ(pending.get().response.body, "6");
    // A GET in flight during the upgrade is answered at once.
    EXPECT_EQ(h.get(sid).body, "6");

    EXPECT_FALSE(h.emit("before", "1"));  // queued until the switch
    // "5" completes the upgrade. Only now does the queue move to the WebSocket, with the packet
    // from before the switch first.
    pipe->send("5");
    EXPECT_EQ(pipe->next(), R"(42["before",1])");
    EXPECT_FALSE(h.emit("after", "2"));
    EXPECT_EQ(pipe->next(), R"(42["after",2])");

    // After the switch the session belongs to the WebSocket: polling reads and writes are refused,
    // and so is a second upgrade.
    EXPECT_EQ(h.get(sid).status, 400u);
    EXPECT_EQ(h.post(sid, "6").status, 400u);
    auto second = std::make_shared<Pipe>();
    auto again = h.start(Method::Get, "/socket.io/?EIO=4&transport=websocket&sid=" + sid, {}, second).get();
    EXPECT_FALSE(again.accepted);
    EXPECT_EQ(again.response.status, 400u);
}

TEST(EngineWebSocket, FailedProbeLeavesPollingWorking) {
    Harness h;
    auto sid = h.joined_polling();
    auto unknown = h.start(Method::Get, "/socket.io/?EIO=4&transport=websocket&sid=nope", {}, std::make_shared<Pipe>());
    EXPECT_EQ(error_code_of(unknown.get().response), 1);

    auto pipe = std::make_shared<Pipe>();
    h.start(Method::Get, "/socket.io/?EIO=4&transport=websocket&sid=" + sid, {}, pipe).get();
    pipe->send("2probe");
    EXPECT_EQ(pipe->next(), "3probe");
    // After the probe only "5" completes the switch. Another packet closes this WebSocket but not
    // the session, which still queues broadcasts for polling.
    pipe->send("4not an upgrade");
    EXPECT_TRUE(eventually([&] { return pipe->is_closed(); }));
    EXPECT_FALSE(h.emit("still", "1"));
    EXPECT_EQ(h.get(sid).body, R"(42["still",1])");
}

TEST(EngineWebSocket, WebSocketThatNeverProbesEndsWithItsSession) {
    Harness h;
    auto sid = h.joined_polling();
    auto url = "/socket.io/?EIO=4&transport=websocket&sid=" + sid;
    auto silent = std::make_shared<Pipe>();
    EXPECT_TRUE(h.start(Method::Get, url, {}, silent).get().accepted);
    // Another WebSocket cannot probe the same session meanwhile. (Both may be
    // accepted on different threads: then whichever registers first probes
    // and the other is closed.)
    auto second = std::make_shared<Pipe>();
    auto a = h.start(Method::Get, url, {}, second).get();
    if (a.accepted) {
        EXPECT_TRUE(eventually([&] { return second->is_closed() || silent->is_closed(); }));
    } else {
        EXPECT_EQ(a.response.status, 400u);
    }
    // Closing the session over polling must also close the WebSocket that was accepted for it but
    // never probed.
    EXPECT_EQ(h.post(sid, "1").status, 200u);
    EXPECT_TRUE(eventually([&] { return silent->is_closed() && (!a.accepted || second->is_closed()); }));
}

TEST(EngineWebSocket, StalledClientThatKeepsSendingIsDropped) {
    Harness h;
    auto pipe = std::make_shared<Pipe>();
    h.start(Method::Get, "/socket.io/?EIO=4&transport=websocket", {}, pipe).get();
    pipe->next();
    {
        std::lock_guard lock(pipe->mu);
        pipe->stall_writes = true;
    }
    // Each packet asks for a refusal answer that cannot be written while writes are stalled, so
    // 300 of them overrun what the session may have waiting.
    for (int i = 0; i < 300; ++i) pipe->send("40/admin,");
    EXPECT_TRUE(eventually([&] { return pipe->is_closed(); }));
}

TEST(EngineWebSocket, StalledClientFillsItsQueueWithoutHoldingUpOthers) {
    Harness h;
    auto [pipe, ws_sid] = h.joined_websocket();
    {
        std::lock_guard lock(pipe->mu);
        pipe->stall_writes = true;
    }
    auto reader = h.joined_polling();
    EXPECT_FALSE(h.emit("e", "0"));
    // Waits until packet 0 has left the queue and sits in the blocked write. Otherwise it might
    // still take up a queue place, and the count of failures at the end would vary.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(pipe->mu);
        return pipe->write_stalled;
    }));
    int full = 0;
    for (int i = 1; i < 200; ++i) {
        auto error = h.emit("e", std::to_string(i));
        if (error) {
            ASSERT_EQ(error->failures.size(), 1u);
            EXPECT_EQ(error->failures[0].sid, ws_sid);
            ++full;
        }
        // The reader is emptied after packets 99 and 199, 100 at a time, which keeps it below the
        // 128 at which it would start to fail as well.
        if (i % 100 == 99) {
            EXPECT_EQ(packets(h.get(reader).body).size(), 100u);
        }
    }
    // Packet 0 is in the stalled write; 1 to 128 wait behind it.
    EXPECT_EQ(full, 200 - 129);
}

// What the real client sends for emit('x', Buffer): a text packet announcing
// the attachment, then the bytes as a binary message. Neither is acted on.
TEST(EngineWebSocket, BinaryMessagesAreIgnoredAndTheSessionStays) {
    Harness h;
    auto pipe = h.joined_websocket().pipe;

    pipe->send(R"(451-["x",{"_placeholder":true,"num":0}])");
    // Bytes that would read as Engine.IO packets (close, a namespace request),
    // bytes that would not, and nothing at all.
    for (std::string bytes : {std::string("1"), std::string("40/admin,"), std::string("\x01\x02\xff", 3), std::string()}) {
        pipe->send_binary(bytes);
    }
    // Text after the binary messages is still read: the one refusal is for this.
    pipe->send("40/other,");
    // Had the binary "40/admin," been read as text, a refusal of "/admin" would come first; had
    // the binary "1" been, the session would be closed.
    EXPECT_EQ(pipe->next(), R"(44/other,{"message":"Invalid namespace"})");
    EXPECT_FALSE(h.emit("after", "1"));
    EXPECT_EQ(pipe->next(), R"(42["after",1])");
    EXPECT_FALSE(pipe->is_closed());
}

TEST(EngineSessions, HandshakesBeyondTheCapAreRefusedUntilOneEnds) {
    sio::Options o;
    o.max_sessions = 2;
    Harness h(o);
    auto joined = h.joined_polling();
    auto idle = h.open_polling();  // never joins, still counts

    auto refused = h.request(Method::Get, "/socket.io/?EIO=4&transport=polling");
    EXPECT_EQ(refused.response.status, 503u);
    EXPECT_EQ(refused.response.content_type, "application/json");
    EXPECT_EQ(refused.response.body, R"({"code":4,"message":"Too many sessions"})");
    // Sessions opened directly over WebSocket count towards the same cap as polling ones.
    auto ws = h.start(Method::Get, "/socket.io/?EIO=4&transport=websocket", {}, std::make_shared<Pipe>()).get();
    EXPECT_FALSE(ws.accepted);
    EXPECT_EQ(ws.response.status, 503u);

    // Upgrading a session makes no new one.
    auto pipe = std::make_shared<Pipe>();
    EXPECT_TRUE(h.start(Method::Get, "/socket.io/?EIO=4&transport=websocket&sid=" + joined, {}, pipe).get().accepted);
    pipe->send("2probe");
    EXPECT_EQ(pipe->next(), "3probe");

    EXPECT_EQ(h.post(idle, "1").status, 200u);
    // The closed session frees exactly one place: this handshake takes it and the next is refused
    // again.
    EXPECT_EQ(h.request(Method::Get, "/socket.io/?EIO=4&transport=polling").response.status, 200u);
    EXPECT_EQ(h.request(Method::Get, "/socket.io/?EIO=4&transport=polling").response.status, 503u);
}

TEST(EngineSessions, SessionThatNeverJoinsHoldsItsPlaceUntilTheConnectTimeout) {
    sio::Options o;
    o.max_sessions = 1;
    o.connect_timeout = 300ms;
    Harness h(o);
    auto idle = h.open_polling();
    EXPECT_EQ(h.request(Method::Get, "/socket.io/?EIO=4&transport=polling").response.status, 503u);
    EXPECT_TRUE(eventually([&] { return !h.alive(idle); }));
    EXPECT_EQ(h.request(Method::Get, "/socket.io/?EIO=4&transport=polling").response.status, 200u);
}

// A session task that throws would otherwise vanish without a trace and leave
// its session half alive.
TEST(EngineTasks, FailingTaskIsReportedOnOneLineAndEndsItsSession) {
    struct Case {
        // Points to the flag in Pipe to switch on, so one loop can cover both the reader and the
        // writer.
        bool Pipe::*fault;
        std::string line;  // after "[ERROR] socket.io session SID: "
    };
    const Case cases[] = {
        {&Pipe::throw_on_read, "WebSocket reader failed: read exploded"},
        {&Pipe::throw_on_write, "WebSocket writer failed: write exploded"},
    };
    for (const auto& c : cases) {
        Harness h;
        auto [pipe, sid] = h.joined_websocket();

        // Capturing starts only after the join, and the comparison below is exact, so an extra
        // line or a second report of the same failure breaks the test.
        testing::internal::CaptureStderr();
        {
            std::lock_guard lock(pipe->mu);
            // shared_ptr has no ->* operator, hence the raw pointer. The lock is needed because
            // the engine's threads use the pipe at the same time.
            pipe.get()->*c.fault = true;
        }
        h.emit("wake", "0");  // gives the writer something to write
        EXPECT_TRUE(eventually([&] { return pipe->is_closed(); })) << c.line;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ERROR] socket.io session " + sid + ": " + c.line + "\n");
        EXPECT_EQ(error_code_of(h.get(sid)), 1);
    }
}
