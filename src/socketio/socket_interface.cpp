#include "src/socketio/socket_interface.h"

#include <exception>

#include <fmt/core.h>

#include "platform/common/diagnostics.h"

namespace tolvane_backend::socketio {

asio::awaitable<void> SocketInterface::emit(std::string_view event, const nlohmann::ordered_json& payload) const {
    broadcast(event, [&payload] { return payload.dump(); });
    return done();
}

asio::awaitable<void> SocketInterface::emit(std::string_view event, const nlohmann::json& payload) const {
    broadcast(event, [&payload] { return payload.dump(); });
    return done();
}

void SocketInterface::broadcast(std::string_view event, const std::function<std::string()>& encode) const {
    std::string error;
    try {
        // The outcome arrives on an event-loop thread once every thread has offered the packet.
        io.emit(event, encode(), [name = std::string(event)](std::optional<platform::socketio::BroadcastError> failed) {
            if (failed) warn(name, failed->debug());
        });
        return;
    } catch (const std::exception& e) {
        // The payload has no JSON text (e.g. a string that is not UTF-8): nobody gets it.
        error = fmt::format("Serialize({:?})", std::string_view(e.what()));
    }
    warn(event, error);
}

void SocketInterface::warn(std::string_view event, std::string_view error) {
    platform::diagnostics::error_line(fmt::format("[WARNING] Error sending socket.io event '{}': {}", event, error));
}

asio::awaitable<void> SocketInterface::done() { co_return; }

}  // namespace tolvane_backend::socketio
