// The socket.io server of the live channel: Engine.IO revision 4 (HTTP
// long-polling and WebSocket, upgrades, heartbeats) with Socket.IO revision 5
// on top, namespace "/" only, server-to-client broadcasts only.
//
//   auto [fallback, io] = platform::socketio::create(executor);
//   router.add_fallback(fallback);          // claims paths starting with "/socket.io"
//   io.emit("new_lap", R"({"id":1})");       // queues 42["new_lap",{"id":1}] for every client
//
// Namespace "/" accepts every client; its connect handler does nothing. A
// CONNECT to any other namespace is refused with "Invalid namespace". What
// clients send after joining is ignored, binary messages included. A session
// task that fails with an exception writes one "[ERROR] " line on standard
// error and ends its session.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http.h"

namespace platform::socketio {

namespace asio = boost::asio;

struct Options {
    std::string path = "/socket.io";  // requests whose path starts with this are the engine's
    std::chrono::milliseconds ping_interval{25000};
    std::chrono::milliseconds ping_timeout{20000};
    // A client that has not joined namespace "/" this long after its handshake is dropped.
    std::chrono::milliseconds connect_timeout{45000};
    // Largest incoming HTTP body and WebSocket message, announced as maxPayload.
    std::size_t max_payload = 100000;
    // Broadcast packets waiting for one client; one more is refused (the client misses it).
    std::size_t send_queue = 128;
    // Engine.IO sessions at once, joined to "/" or not (one that never joins
    // counts until the connect timeout drops it). A handshake beyond this is
    // answered 503 with the error body {"code":4,"message":"Too many sessions"};
    // the client retries later.
    std::size_t max_sessions = 1000;
};

// A client that missed a broadcast packet.
struct SendFailure {
    enum class Kind { Full, Closed };
    Kind kind = Kind::Full;
    std::string sid;  // Engine.IO session id
};

// Why a broadcast did not reach every client.
struct BroadcastError {
    std::vector<SendFailure> failures;
    // Debug form naming the kind of failure and each client that missed the
    // packet: SendErrors([Full("sid1"), Closed("sid2")]).
    std::string debug() const;
};

class Engine;

// Called once per broadcast, on one of the event-loop threads, after every
// client was offered the packet: nothing when every client in "/" took it.
using BroadcastOutcome = std::function<void(std::optional<BroadcastError>)>;

// Handle of the server; copies share it. Safe to use from any thread.
class Io {
public:
    explicit Io(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}

    // Encodes 42["event",payload] once and hands the bytes to each event-loop
    // thread once; each thread queues them for its clients in namespace "/".
    // Returns at once and never waits for a client: one whose queue is full or
    // whose connection has closed misses the packet and is listed in the
    // outcome's error. With no client, no error. Every client gets the
    // broadcasts of one caller in the order they were emitted. `payload_json`
    // must be valid JSON text.
    void emit(std::string_view event, std::string_view payload_json, BroadcastOutcome outcome = nullptr) const;

private:
    std::shared_ptr<Engine> engine_;
};

struct Layer {
    http::Fallback fallback;  // answers "/socket.io..." requests, passes others on
    Io io;
};

// Creates the server over one executor per event-loop thread
// (Runtime::executors()), each running one handler at a time. A session lives
// on the thread of the request that opened it: its timers run there, and that
// thread writes broadcasts into its queue.
Layer create(std::vector<asio::any_io_executor> executors, Options options = {});
// The same on one executor that any number of threads may run: one strand over
// it serves every session.
Layer create(asio::any_io_executor executor, Options options = {});

}  // namespace platform::socketio
