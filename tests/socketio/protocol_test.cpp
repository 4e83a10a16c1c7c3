/*
 * Checks the Socket.IO wire format as plain text in and out, with no event loop or session
 * involved, so the tests share no state and can run in any order. Two layers meet here: a
 * Socket.IO packet travels as the data of an Engine.IO message packet, whose type digit is 4. The
 * server-side encoders return text with that 4 already in front, while the Socket.IO decoder
 * expects it to be stripped. Long-polling bodies then join several Engine.IO packets with the byte
 * 0x1e.
 */
#include "platform/socketio/protocol.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

namespace proto = platform::socketio::protocol;
using proto::EngineType;
using proto::SocketType;

TEST(EnginePacketCodec, DecodesEachPacketKind) {
    struct Case {
        std::string text;
        bool ok;
        EngineType type;
        std::string data;
        bool binary;
    };
    // A leading digit from 0 to 6 picks the type and the rest is data. A leading "b" means a
    // binary message whose base64 text is checked but left encoded, so "bAQIDBA==" yields
    // "AQIDBA==" and "b%%" is refused.
    const Case cases[] = {
        {"0", true, EngineType::Open, "", false},
        {"1", true, EngineType::Close, "", false},
        {"2probe", true, EngineType::Ping, "probe", false},
        {"3", true, EngineType::Pong, "", false},
        {"4hello \xc3\xa9", true, EngineType::Message, "hello \xc3\xa9", false},
        {"5", true, EngineType::Upgrade, "", false},
        {"6", true, EngineType::Noop, "", false},
        {"bAQIDBA==", true, EngineType::Message, "AQIDBA==", true},
        {"", false, {}, "", false},
        {"7", false, {}, "", false},
        {"abc", false, {}, "", false},
        {"b%%", false, {}, "", false},
    };
    for (const auto& c : cases) {
        auto packet = proto::decode_packet(c.text);
        ASSERT_EQ(packet.has_value(), c.ok) << c.text;
        // Rejected rows carry a dummy type, and their empty result must not be dereferenced.
        if (!c.ok) continue;
        EXPECT_EQ(packet->type, c.type) << c.text;
        EXPECT_EQ(packet->data, c.data) << c.text;
        EXPECT_EQ(packet->binary, c.binary) << c.text;
    }
}

TEST(EnginePayloadCodec, SplitsOnRecordSeparatorAndRejectsAnyBadPacket) {
    // The literals are split because a hex escape swallows every hex digit after it: "\x1e42"
    // would be read as one escape.
    auto packets = proto::decode_payload("40\x1e" "42[\"a\",1]\x1e" "3");
    ASSERT_TRUE(packets);
    ASSERT_EQ(packets->size(), 3u);
    EXPECT_EQ((*packets)[0].data, "0");
    EXPECT_EQ((*packets)[1].data, "2[\"a\",1]");
    EXPECT_EQ((*packets)[2].type, EngineType::Pong);

    // An empty packet on either side of a separator counts as bad, and one bad packet rejects the
    // whole body, even after a valid "40".
    for (std::string bad : {"", "\x1e", "40\x1e", "\x1e" "40", "40\x1ex", "x"}) {
        EXPECT_FALSE(proto::decode_payload(bad)) << nlohmann::json(bad).dump();
    }
}

TEST(EnginePayloadCodec, EncodingRoundTrips) {
    EXPECT_EQ(proto::encode_payload({}), "");
    EXPECT_EQ(proto::encode_payload({"2"}), "2");
    // 0x1f sits right next to the separator 0x1e and must pass through without splitting.
    std::string joined = proto::encode_payload({"40{\"sid\":\"x\"}", "42[\"a\",\"\x1f\"]", "2"});
    EXPECT_EQ(joined, "40{\"sid\":\"x\"}\x1e" "42[\"a\",\"\x1f\"]\x1e" "2");
    auto back = proto::decode_payload(joined);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), 3u);
}

TEST(EngineHandshake, OpenPacketCarriesSettingsInOrder) {
    // Compared as text, so key order and spacing matter too.
    auto text = proto::open_packet({"abc", true, std::chrono::milliseconds(25000), std::chrono::milliseconds(20000), 100000});
    EXPECT_EQ(text,
              "0{\"sid\":\"abc\",\"upgrades\":[\"websocket\"],\"pingInterval\":25000,\"pingTimeout\":20000,"
              "\"maxPayload\":100000}");
    // Without an upgrade on offer the key stays, holding an empty array.
    auto ws = proto::open_packet({"abc", false, std::chrono::milliseconds(1), std::chrono::milliseconds(2), 3});
    EXPECT_EQ(nlohmann::json::parse(ws.substr(1))["upgrades"], nlohmann::json::array());
}

TEST(SocketPacketCodec, ReadsTypeAndNamespace) {
    struct Case {
        std::string text;
        bool ok;
        SocketType type;
        std::string nsp;
    };
    // The order is type, attachment count with "-", namespace up to its first comma, id, then
    // JSON. "61-/x,3[]" is therefore type 6, one attachment, namespace "/x", id 3. Types 5 and 6
    // carry the count, and a 5 without it is refused.
    const Case cases[] = {
        {"0", true, SocketType::Connect, "/"},
        {"0{\"token\":\"x\"}", true, SocketType::Connect, "/"},
        {"0/admin,", true, SocketType::Connect, "/admin"},
        {"0/admin,{\"token\":\"/x,\"}", true, SocketType::Connect, "/admin"},
        {"0/admin", true, SocketType::Connect, "/admin"},
        {"1", true, SocketType::Disconnect, "/"},
        {"2[\"hello\",1]", true, SocketType::Event, "/"},
        {"2/chat,12[\"hello\"]", true, SocketType::Event, "/chat"},
        {"31[]", true, SocketType::Ack, "/"},
        {"51-[\"up\",{\"_placeholder\":true,\"num\":0}]", true, SocketType::BinaryEvent, "/"},
        {"61-/x,3[]", true, SocketType::BinaryAck, "/x"},
        {"5[\"no attachment count\"]", false, {}, ""},
        {"", false, {}, ""},
        {"9", false, {}, ""},
        {"x", false, {}, ""},
    };
    for (const auto& c : cases) {
        auto packet = proto::decode_socket_packet(c.text);
        ASSERT_EQ(packet.has_value(), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(packet->type, c.type) << c.text;
        EXPECT_EQ(packet->nsp, c.nsp) << c.text;
    }
}

TEST(SocketPacketCodec, EncodesServerPackets) {
    // The default namespace "/" is left out of the text; others are written with a trailing comma.
    EXPECT_EQ(proto::connect_ok_packet("/", "s1"), "40{\"sid\":\"s1\"}");
    EXPECT_EQ(proto::connect_error_packet("/admin", "Invalid namespace"),
              "44/admin,{\"message\":\"Invalid namespace\"}");
    EXPECT_EQ(proto::event_packet("new_lap", "{\"id\":1,\"a\":null}"), "42[\"new_lap\",{\"id\":1,\"a\":null}]");
    // The event name is a JSON string, whatever it holds.
    auto odd = proto::event_packet("say \"hi\"\n", "[]");
    auto parsed = nlohmann::json::parse(odd.substr(2));
    EXPECT_EQ(parsed[0], "say \"hi\"\n");
    EXPECT_EQ(parsed[1], nlohmann::json::array());
}

TEST(QueryString, ReadsEngineParameters) {
    auto q = proto::parse_query("EIO=4&transport=polling&t=Nx1&sid=a%2Db_c");
    EXPECT_EQ(q.eio, "4");
    EXPECT_EQ(q.transport, "polling");
    EXPECT_EQ(q.sid, "a-b_c");

    // The first duplicate wins. A key without "=" is present but empty, whereas a missing key has
    // no value.
    auto first_wins = proto::parse_query("sid=one&sid=two&EIO");
    EXPECT_EQ(first_wins.sid, "one");
    EXPECT_EQ(first_wins.eio, "");
    EXPECT_FALSE(first_wins.transport);

    EXPECT_FALSE(proto::parse_query("").eio);
    EXPECT_EQ(proto::parse_query("sid=%zz%4").sid, "%zz%4");  // malformed escapes kept as they are
}

TEST(SessionIds, AreDistinctUrlSafeTexts) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        auto sid = proto::new_sid();
        ASSERT_EQ(sid.size(), 20u);
        // The cast matters because isalnum is undefined for negative char values.
        for (char c : sid) ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << sid;
        seen.insert(sid);
    }
    // The set drops repeats, so a full count proves that no id came twice.
    EXPECT_EQ(seen.size(), 1000u);
}
