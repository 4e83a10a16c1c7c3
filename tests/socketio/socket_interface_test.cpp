/*
 * Broadcasts events through emit to polling clients and checks both ends: the packets a client's
 * next poll returns and what lands on standard error. Clients join before the emits they should
 * see, and settle runs before any result is read. Three outcomes are told apart: delivered
 * quietly, one client unable to take the event, and a payload that cannot be turned into text at
 * all.
 */
#include "src/socketio/socket_interface.h"

#include "tests/socketio/harness.h"

using namespace socketio_test;
using tolvane_backend::socketio::SocketInterface;

namespace {

struct Lap {
    int id;
    std::string driver;
    std::optional<double> time;
};

// The JSON library finds this by argument-dependent lookup. Starting with a null time keeps the
// key present, and in third place, when a lap has no time.
void to_json(nlohmann::ordered_json& j, const Lap& lap) {
    j = nlohmann::ordered_json{{"id", lap.id}, {"driver", lap.driver}, {"time", nullptr}};
    if (lap.time) j["time"] = *lap.time;
}

}  // namespace

TEST(SocketInterface, PayloadIsTheEventsSingleArgumentInItsOwnKeyOrder) {
    Harness h;
    SocketInterface socket{h.io()};
    auto copy = socket;  // copies share the server
    auto sid = h.joined_polling();

    testing::internal::CaptureStderr();
    h.run(copy.emit("new_lap", Lap{3, "Zoë", std::nullopt}));
    h.run(socket.emit("event_state", nlohmann::ordered_json{{"time", 5}, {"state", "running"}}));
    // Unlike ordered_json, plain json sorts its keys, so b, a goes in and a, b comes out.
    h.run(socket.emit("plain", nlohmann::json{{"b", 1}, {"a", 2}}));
    h.settle();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    EXPECT_EQ(packets(h.get(sid).body), (std::vector<std::string>{
                                            R"(42["new_lap",{"id":3,"driver":"Zoë","time":null}])",
                                            R"(42["event_state",{"time":5,"state":"running"}])",
                                            R"(42["plain",{"a":2,"b":1}])",
                                        }));
}

TEST(SocketInterface, WithoutClientsNothingIsWritten) {
    Harness h;
    SocketInterface socket{h.io()};
    testing::internal::CaptureStderr();
    h.run(socket.emit("new_track", nlohmann::ordered_json{{"id", 1}}));
    h.settle();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(SocketInterface, AClientThatMissesTheEventGivesOneWarningLine) {
    Harness h;
    SocketInterface socket{h.io()};
    auto stalled = h.joined_polling();
    auto reader = h.joined_polling();
    // Neither client polls during these emits. Only the reader is polled afterwards, so the next
    // event finds room for it alone and the warning names just the stalled client.
    for (int i = 0; i < 128; ++i) h.run(socket.emit("new_lap", nlohmann::ordered_json(i)));
    h.settle();
    h.get(reader);

    testing::internal::CaptureStderr();
    h.run(socket.emit("new_lap", nlohmann::ordered_json{{"id", 129}}));
    h.settle();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[WARNING] Error sending socket.io event 'new_lap': SendErrors([Full(\"" + stalled + "\")])\n");
    EXPECT_EQ(h.get(reader).body, R"(42["new_lap",{"id":129}])");
}

TEST(SocketInterface, PayloadWithoutJsonTextIsReportedAndSentToNobody) {
    Harness h;
    SocketInterface socket{h.io()};
    auto sid = h.joined_polling();
    testing::internal::CaptureStderr();
    // These two bytes are not valid UTF-8, which makes serialization fail.
    h.run(socket.emit("added_driver", nlohmann::ordered_json{{"name", "\xff\xfe"}}));
    h.settle();
    auto err = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can only match at the start, so this is a prefix test
    // that leaves the library's own error text open.
    EXPECT_EQ(err.rfind("[WARNING] Error sending socket.io event 'added_driver': Serialize(\"", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // A later event arriving alone shows that nothing of the failed one was queued.
    h.run(socket.emit("next", nlohmann::ordered_json(1)));
    EXPECT_EQ(h.get(sid).body, R"(42["next",1])");
}
