// The live channel as the rest of the backend sees it: broadcast a named event
// with a JSON payload to every browser connected to namespace "/".
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/socketio/socketio.h"

namespace tolvane_backend::socketio {

namespace asio = boost::asio;

// Copyable handle; every copy addresses the same socket.io server.
struct SocketInterface {
    platform::socketio::Io io;

    // Sends 42["event",payload] to every connected client. The payload is
    // encoded once, when emit is called; clients that cannot take the packet
    // (queue full, connection closed) miss it and one "[WARNING] Error sending
    // socket.io event ..." line goes to standard error (written by an
    // event-loop thread once every thread has offered the packet). Never fails
    // and never waits for a client: the returned awaitable is already complete.
    //
    // `payload` is an nlohmann::ordered_json (key order kept), an nlohmann::json,
    // or any value convertible to ordered_json (a type with to_json).
    asio::awaitable<void> emit(std::string_view event, const nlohmann::ordered_json& payload) const;
    asio::awaitable<void> emit(std::string_view event, const nlohmann::json& payload) const;

    template <class T>
        requires(!std::is_same_v<T, nlohmann::json> && !std::is_same_v<T, nlohmann::ordered_json> &&
                 std::is_constructible_v<nlohmann::ordered_json, const T&>)
    asio::awaitable<void> emit(std::string_view event, const T& payload) const {
        broadcast(event, [&payload] { return nlohmann::ordered_json(payload).dump(); });
        return done();
    }

private:
    // Encodes with `encode` (which may throw), broadcasts, reports a failure.
    void broadcast(std::string_view event, const std::function<std::string()>& encode) const;
    static void warn(std::string_view event, std::string_view error);
    static asio::awaitable<void> done();
};

}  // namespace tolvane_backend::socketio
