// The live channel's wire readers on arbitrary bytes: one Engine.IO packet,
// a long-polling payload, the Socket.IO packet inside a message, the
// handshake's query string; and the writers that echo what a client sent.
//
// Checks: a packet decodes exactly when its type is known (and a binary one
// is base64 text), and its parts give back the text; a payload decodes exactly
// when each of its packets does, and its packets joined give back the body; a
// namespace is a '/'-led part of the packet without ','; what the writers make
// of any text is JSON where JSON is due and reads back to the same namespace.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "platform/socketio/protocol.h"

namespace {

namespace proto = platform::socketio::protocol;
using fuzz::check;

bool is_base64_text(std::string_view text) {
    for (char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=') return false;
    }
    return true;
}

bool decodes(std::string_view text) {
    if (text.empty()) return false;
    if (text[0] == 'b') return is_base64_text(text.substr(1));
    return text[0] >= '0' && text[0] <= '6';
}

std::string encoded(const proto::EnginePacket& packet) {
    const char type = packet.binary ? 'b' : static_cast<char>(packet.type);
    return type + std::string(packet.data);
}

void check_packet(std::string_view text) {
    const auto packet = proto::decode_packet(text);
    check(packet.has_value() == decodes(text), "a packet decodes exactly when its type is known", text);
    if (!packet) return;
    check(packet->data.data() == text.data() + 1 && packet->data.size() == text.size() - 1,
          "a packet's data is the text after its type", text);
    check(packet->binary == (text[0] == 'b'), "a packet is binary exactly when it begins with 'b'", text);
    check(!packet->binary || packet->type == proto::EngineType::Message, "a binary packet is a message", text);
}

void check_payload(std::string_view body) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const auto end = body.find(proto::kRecordSeparator, start);
        parts.push_back(body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    bool every_part = !body.empty();
    for (auto part : parts) every_part = every_part && decodes(part);

    const auto packets = proto::decode_payload(body);
    check(packets.has_value() == every_part, "a payload decodes exactly when each of its packets does", body);
    if (!packets) return;
    check(packets->size() == parts.size(), "a payload has one packet per record", body);
    std::vector<std::string> texts;
    for (const auto& packet : *packets) texts.push_back(encoded(packet));
    std::vector<std::string_view> views(texts.begin(), texts.end());
    check(proto::encode_payload(views) == body, "a payload's packets joined give back the body", body);
}

void check_namespace(std::string_view text) {
    const auto packet = proto::decode_socket_packet(text);
    if (!packet) return;
    check(!text.empty() && text[0] >= '0' && text[0] <= '6', "a Socket.IO packet has a known type", text);
    const auto nsp = packet->nsp;
    check(nsp.starts_with('/') && nsp.find(',') == std::string_view::npos, "a namespace is '/'-led, without ','",
          text);
    if (nsp != "/") {
        check(nsp.data() > text.data() && nsp.data() + nsp.size() <= text.data() + text.size(),
              "a named namespace is part of the packet", text);
    }

    // The refusal of a namespace names it back; the client reads the same one from it.
    const auto refusal = proto::connect_error_packet(nsp, text);
    check(refusal.starts_with("44"), "a connect error is a message of type 4", refusal);
    const auto back = proto::decode_socket_packet(std::string_view(refusal).substr(1));
    check(back && back->type == proto::SocketType::ConnectError && back->nsp == nsp,
          "a connect error reads back to its namespace", refusal);
    const auto json_start = nsp == "/" ? 2 : 2 + nsp.size() + 1;
    check(fuzz::is_json(std::string_view(refusal).substr(json_start)), "a connect error carries JSON", refusal);
}

void check_writers(std::string_view text) {
    const auto event = proto::event_packet(text, "null");
    check(event.starts_with("42") && fuzz::is_json(std::string_view(event).substr(2)), "an event packet carries JSON",
          event);
    const auto connected = proto::connect_ok_packet("/", text);
    check(connected.starts_with("40") && fuzz::is_json(std::string_view(connected).substr(2)),
          "a connect answer carries JSON", connected);
}

void check_query(std::string_view text) {
    const auto query = proto::parse_query(text);
    for (const auto* value : {&query.eio, &query.transport, &query.sid}) {
        if (*value) check(fuzz::is_utf8(**value), "a decoded query value is UTF-8", **value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::as_text(data, size);
    check_packet(text);
    check_payload(text);
    if (const auto packet = proto::decode_packet(text); packet && !packet->binary &&
                                                       packet->type == proto::EngineType::Message) {
        check_namespace(packet->data);
    }
    check_namespace(text);
    check_writers(text);
    check_query(text);
    return 0;
}
