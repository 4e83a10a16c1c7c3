/*
 * Turns wire text into packets and back for the engine, and parses its query strings and makes
 * session ids. Incoming text is split into Engine.IO packets first; the data of a message packet
 * can then go through the Socket.IO decoder. Decoded packets hold views into the caller's text,
 * which must outlive them, while the encoders return strings of their own. Malformed packets come
 * back as nullopt, not as exceptions. No state is shared between calls except a random device per
 * thread.
 */
#include "platform/socketio/protocol.h"

#include "platform/http/query.h"
#include "platform/common/text.h"

#include <nlohmann/json.hpp>

#include <array>
#include <random>

namespace platform::socketio::protocol {

namespace {

bool is_engine_type(char c) { return c >= '0' && c <= '6'; }

// Checks the alphabet only, as the data is passed on undecoded; an empty text passes.
bool is_base64(std::string_view text) {
    for (char c : text) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                  c == '/' || c == '=';
        if (!ok) return false;
    }
    return true;
}

// JSON string literal of a text; invalid UTF-8 is replaced rather than thrown on.
std::string json_string(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::optional<EnginePacket> decode_packet(std::string_view text) {
    if (text.empty()) return std::nullopt;
    if (text[0] == 'b') {
        auto data = text.substr(1);
        if (!is_base64(data)) return std::nullopt;
        return EnginePacket{EngineType::Message, data, true};
    }
    if (!is_engine_type(text[0])) return std::nullopt;
    // The enumerators are the digit characters themselves, so the checked character casts straight
    // to its type.
    return EnginePacket{static_cast<EngineType>(text[0]), text.substr(1), false};
}

std::optional<std::vector<EnginePacket>> decode_payload(std::string_view body) {
    if (body.empty()) return std::nullopt;
    std::vector<EnginePacket> packets;
    std::size_t start = 0;
    for (;;) {
        auto end = body.find(kRecordSeparator, start);
        // For "4a", a separator and "2", the first round takes "4a" and the second starts at 3 and
        // takes "2". A leading, doubled or trailing separator yields an empty packet, which
        // rejects the whole body.
        auto packet = decode_packet(body.substr(start, end == std::string_view::npos ? end : end - start));
        if (!packet) return std::nullopt;
        packets.push_back(*packet);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return packets;
}

std::string encode_payload(const std::vector<std::string_view>& packets) {
    // One separator fewer than packets; the empty case is apart because 0 - 1 would wrap around.
    std::size_t size = packets.empty() ? 0 : packets.size() - 1;
    for (auto p : packets) size += p.size();
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        if (i != 0) out += kRecordSeparator;
        out += packets[i];
    }
    return out;
}

std::string open_packet(const Handshake& handshake) {
    // The ordered variant writes the keys in the order they are set here.
    nlohmann::ordered_json body;
    body["sid"] = handshake.sid;
    body["upgrades"] = handshake.can_upgrade ? nlohmann::ordered_json::array({"websocket"})
                                             : nlohmann::ordered_json::array();
    body["pingInterval"] = handshake.ping_interval.count();
    body["pingTimeout"] = handshake.ping_timeout.count();
    body["maxPayload"] = handshake.max_payload;
    return "0" + body.dump();
}

std::optional<SocketPacket> decode_socket_packet(std::string_view text) {
    if (text.empty() || text[0] < '0' || text[0] > '6') return std::nullopt;
    SocketPacket packet{static_cast<SocketType>(text[0]), "/"};
    std::size_t pos = 1;
    if (packet.type == SocketType::BinaryEvent || packet.type == SocketType::BinaryAck) {
        // Binary types carry an attachment count and a dash before the namespace: in "51-/a,[]"
        // the digits end at 2, so the namespace is looked for from 3. At least one digit is
        // required.
        std::size_t digits = pos;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
        if (digits == pos || digits >= text.size() || text[digits] != '-') return std::nullopt;
        pos = digits + 1;
    }
    if (pos < text.size() && text[pos] == '/') {
        auto comma = text.find(',', pos);
        // Without a comma the namespace runs to the end of the text, so "0/a" gives "/a".
        packet.nsp = text.substr(pos, comma == std::string_view::npos ? comma : comma - pos);
    }
    return packet;
}

namespace {
// "4" (Engine.IO message) + Socket.IO type + namespace prefix, which "/" leaves out.
std::string socket_prefix(SocketType type, std::string_view nsp) {
    std::string out{static_cast<char>(EngineType::Message), static_cast<char>(type)};
    if (nsp != "/") {
        out += nsp;
        out += ',';
    }
    return out;
}
}  // namespace

std::string connect_ok_packet(std::string_view nsp, std::string_view socket_sid) {
    return socket_prefix(SocketType::Connect, nsp) + "{\"sid\":" + json_string(socket_sid) + "}";
}

std::string connect_error_packet(std::string_view nsp, std::string_view message) {
    return socket_prefix(SocketType::ConnectError, nsp) + "{\"message\":" + json_string(message) + "}";
}

std::string event_packet(std::string_view event, std::string_view payload_json) {
    std::string name = json_string(event);
    std::string out;
    // The 5 covers the fixed characters: three in "42[", the comma and the closing bracket.
    out.reserve(name.size() + payload_json.size() + 5);
    out += "42[";
    out += name;
    out += ',';
    // Inserted as it stands, so invalid JSON here would make the whole packet invalid.
    out += payload_json;
    out += ']';
    return out;
}

Query parse_query(std::string_view query) {
    Query out;
    text::for_each_pair(query, [&](std::string_view raw_key, std::string_view raw_value) {
        const auto key = http::form_decode(raw_key);
        std::optional<std::string>* slot = key == "EIO"         ? &out.eio
                                           : key == "transport" ? &out.transport
                                           : key == "sid"       ? &out.sid
                                                                : nullptr;
        // The first occurrence of a key wins, even with an empty value; unknown keys have no slot
        // and are skipped.
        if (slot && !*slot) *slot = http::form_decode(raw_value);
    });
    return out;
}

std::string new_sid() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    // One device per thread, so concurrent calls need no lock.
    thread_local std::random_device device;
    std::string sid;
    sid.reserve(20);
    // 4 draws of 32 bits give 120 bits: 20 characters of 6 bits.
    std::array<std::uint32_t, 4> words{device(), device(), device(), device()};
    for (int i = 0; i < 20; ++i) {
        int bit = i * 6;
        std::uint64_t window = words[bit / 32];
        // A character can straddle two words: for i = 5, bit is 30, so it takes the top 2 bits of
        // word 0 and the low 4 of word 1. The last one starts at bit 114 and ends inside word 3,
        // which has no successor to add.
        if (bit / 32 + 1 < 4) window |= static_cast<std::uint64_t>(words[bit / 32 + 1]) << 32;
        // The alphabet has exactly 64 characters, so each 6-bit value is a valid index and all are
        // equally likely.
        sid += kAlphabet[(window >> (bit % 32)) & 63];
    }
    return sid;
}

}  // namespace platform::socketio::protocol
