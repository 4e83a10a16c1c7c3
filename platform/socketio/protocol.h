// Wire formats of the live channel: Engine.IO revision 4 packets and
// long-polling payloads, and the few Socket.IO revision 5 packets the server
// reads or writes. Pure functions, no I/O.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::socketio::protocol {

// Engine.IO packet types, as their one-character wire form.
enum class EngineType : char {
    Open = '0',
    Close = '1',
    Ping = '2',
    Pong = '3',
    Message = '4',
    Upgrade = '5',
    Noop = '6',
};

// One decoded Engine.IO packet. Binary packets (base64 with a "b" prefix in a
// polling payload) are kept undecoded: the server never reads their content.
struct EnginePacket {
    EngineType type = EngineType::Noop;
    std::string_view data;  // points into the decoded text
    bool binary = false;
};

// Separates packets in a long-polling payload.
inline constexpr char kRecordSeparator = '\x1e';

// Decodes one packet: "4hello", "2probe", "bAQID" (binary message). Nothing for
// an empty text or an unknown type.
std::optional<EnginePacket> decode_packet(std::string_view text);

// Splits a long-polling POST body into packets. Nothing when the body is empty
// or any packet in it is malformed.
std::optional<std::vector<EnginePacket>> decode_payload(std::string_view body);

// Joins encoded packets for a long-polling GET answer.
std::string encode_payload(const std::vector<std::string_view>& packets);

struct Handshake {
    std::string sid;
    bool can_upgrade = false;  // offers "websocket" to a polling session
    std::chrono::milliseconds ping_interval{0};
    std::chrono::milliseconds ping_timeout{0};
    std::size_t max_payload = 0;
};

// The open packet: 0{"sid":...,"upgrades":[...],"pingInterval":...,"pingTimeout":...,"maxPayload":...}
std::string open_packet(const Handshake& handshake);

// Socket.IO packet types (the digit after the Engine.IO message type).
enum class SocketType : char {
    Connect = '0',
    Disconnect = '1',
    Event = '2',
    Ack = '3',
    ConnectError = '4',
    BinaryEvent = '5',
    BinaryAck = '6',
};

// The parts of a Socket.IO packet the server looks at.
struct SocketPacket {
    SocketType type = SocketType::Event;
    std::string_view nsp;  // "/" when the packet names none
};

// Reads the type and namespace of a Socket.IO packet (the text after the
// Engine.IO message type). Nothing for an unknown type or a malformed prefix.
std::optional<SocketPacket> decode_socket_packet(std::string_view text);

// Engine.IO message packets carrying Socket.IO packets, ready to send.
std::string connect_ok_packet(std::string_view nsp, std::string_view socket_sid);   // 40{"sid":...}
std::string connect_error_packet(std::string_view nsp, std::string_view message);  // 44/x,{"message":...}
// 42["event",payload]; `payload_json` must already be valid JSON text.
std::string event_packet(std::string_view event, std::string_view payload_json);

// Values of a request's query string that the engine reads (percent-decoded).
struct Query {
    std::optional<std::string> eio;
    std::optional<std::string> transport;
    std::optional<std::string> sid;
};
Query parse_query(std::string_view query);

// A fresh, unguessable session id: 20 characters of [A-Za-z0-9_-].
std::string new_sid();

}  // namespace platform::socketio::protocol
