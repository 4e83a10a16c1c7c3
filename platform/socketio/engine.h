// Internal to the socket.io layer: the engine, its sessions and its shards.
// Engine.IO transports: transports.cpp; Socket.IO sessions: session.cpp;
// the broadcast over the shards: broadcast.cpp; the table of sessions: engine.cpp.
//
// Threads: the engine has one shard per event-loop thread. A session lives on
// the shard of the request that opened it (its home): its heartbeat and connect
// timers run there, and the shard's list of sessions is touched on that thread
// only (sessions enter and leave it through a post, from whatever thread).
// A broadcast encodes its packet once, posts one task per other shard with
// sessions, then queues it at once for the sessions of the caller's own shard
// (when it runs on one); each task queues the packet for the shard's sessions without a
// strand, and without waiting for any client. Tasks posted by one caller run
// in order on each thread, so every client gets one caller's broadcasts in
// order, also when the caller's next broadcast starts on another thread. A session
// closed before a broadcast began is not reported as missing it, though its
// shard may still list it.
//
// Each session has one mutex guarding its send queue and state; it is held only
// to move packets in or out, never across a write. Its home thread takes it in
// broadcasts; another thread takes it only for a long-polling request or an
// upgrading WebSocket that reached that thread, so it is hardly ever contended.
// Writes happen on the task that drains the queue: the pending long-polling
// GET, or the session's WebSocket writer, which keeps one write outstanding.
// A broadcast task posted to the writer's thread resumes a parked writer there
// and then, so the client's write starts before the next client is offered
// the packet (no round through the event loop per client).
// The WebSocket reader and writer run on the WebSocket's executor (no hop per
// operation); a WebSocket opened directly lives on the session's home thread.
// The heartbeat and the connect timeout are timer callbacks on the home
// thread. A session task (or timer step) that fails with an exception is
// reported on one "[ERROR] " line and ends its session.
#pragma once

#include "platform/socketio/socketio.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

#include "platform/socketio/protocol.h"

namespace platform::socketio {

namespace proto = protocol;
using http::Response;
using Packet = std::shared_ptr<const std::string>;

inline Packet make_packet(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

// A coroutine suspended in park_until, until another thread resumes it.
class ParkedTask {
public:
    using Handler = asio::async_result<asio::use_awaitable_t<>, void()>::handler_type;

    void park(Handler handler) { handler_.emplace(std::move(handler)); }
    // Resumes the task on its own executor; nothing when none is parked. A
    // continuation: resumed from an io_context thread (a broadcast), the tasks
    // queue on that thread instead of waking one thread each.
    void resume() {
        if (!handler_) return;
        Handler handler = std::move(*handler_);
        handler_.reset();
        asio::defer(std::move(handler));
    }
    // Resumes the task at once when the caller runs on its thread (else like
    // resume()): a broadcast then starts each client's write as it queues the
    // packet, with no round through the event loop's queue per client.
    void resume_here() {
        if (!handler_) return;
        Handler handler = std::move(*handler_);
        handler_.reset();
        asio::dispatch(std::move(handler));
    }
    ParkedTask() = default;
    ParkedTask(ParkedTask&& other) noexcept { *this = std::move(other); }
    ParkedTask& operator=(ParkedTask&& other) noexcept {
        if (other.handler_) {
            handler_.emplace(std::move(*other.handler_));
            other.handler_.reset();
        } else {
            handler_.reset();
        }
        return *this;
    }

private:
    std::optional<Handler> handler_;
};

// A queued packet; control packets (pings, connect answers) do not count against the limit.
struct Entry {
    Packet packet;
    bool counted;
};

// First in, first out, holding no memory while empty and small: most clients
// are idle most of the time (a std::deque keeps a block of its own even then).
class PacketQueue {
public:
    bool empty() const { return head_ == items_.size(); }
    std::size_t size() const { return items_.size() - head_; }
    void push(Entry entry) { items_.push_back(std::move(entry)); }
    Entry pop() {
        Entry entry = std::move(items_[head_++]);
        if (empty()) {
            clear();
        } else if (head_ >= 32 && head_ * 2 >= items_.size()) {
            // A queue that never drains still reuses its space.
            items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
        return entry;
    }
    // Moves every packet to `out`, oldest first.
    void take_all(std::vector<Packet>& out) {
        for (std::size_t i = head_; i < items_.size(); ++i) out.push_back(std::move(items_[i].packet));
        clear();
    }
    // Keeps a few places for the next packets; a burst's worth is given back.
    void clear() {
        if (items_.capacity() > kKeep) {
            std::vector<Entry>().swap(items_);
        } else {
            items_.clear();
        }
        head_ = 0;
    }

private:
    static constexpr std::size_t kKeep = 4;
    std::vector<Entry> items_;
    std::size_t head_ = 0;
};

enum class Transport { Polling, WebSocket };

class Session;

// The sessions living on one event-loop thread; touched on `executor` only.
struct Shard {
    explicit Shard(asio::any_io_executor ex) : executor(std::move(ex)) {}
    const asio::any_io_executor executor;
    std::vector<std::shared_ptr<Session>> sessions;
    // Sessions listed or on their way into the list, read from any thread: a
    // broadcast wakes no thread that has none.
    std::atomic<std::size_t> members{0};
};

class Tally;

class Session : public std::enable_shared_from_this<Session> {
public:
    // Gone: closed before the broadcast began (it only had not left its shard's list yet).
    enum class Offer { Queued, NotJoined, Full, Closed, Gone };

    Session(std::shared_ptr<Engine> engine, std::string id, Transport transport, Shard& home);

    const std::string sid;
    Shard& home;  // its executor runs the timers and owns the pong flag

    // Joins the home shard's list (from any thread).
    void enter_home();

    // Starts the heartbeat and the connect timeout.
    void start();
    // Queues broadcast number `seq` when the client is in namespace "/" and has
    // room. `in_place`: a parked writer on this thread is resumed at once.
    Offer offer(const Packet& packet, std::uint64_t seq, bool in_place);
    // Queues a control packet; these never count against the queue limit.
    void push(Packet packet);
    void close();
    bool closed() const;

    // Long-polling GET: waits for packets and returns the answer body, or an
    // error answer.
    asio::awaitable<Response> poll();
    // Long-polling POST.
    Response receive(const http::Request& request);
    // Serves the session over `ws` until either ends.
    asio::awaitable<void> run_websocket(std::shared_ptr<http::WebSocket> ws);
    // A WebSocket upgrading a polling session: probe, then switch.
    asio::awaitable<void> upgrade(std::shared_ptr<http::WebSocket> ws);
    // Whether a WebSocket may start probing this session now.
    bool can_upgrade() const;

    // Runs one of the session's tasks on `executor`. A task that ends with an
    // exception would leave the session without its heartbeat, reader or
    // writer: it is reported and the session ends.
    template <class Task>
    void spawn(const asio::any_io_executor& executor, const char* name, Task task);

private:
    void on_packet(const proto::EnginePacket& packet);
    void on_socket_packet(std::string_view text);
    void on_pong();
    void join();
    void leave();

    // The heartbeat and the connect timeout are plain timer callbacks on the
    // home thread, not tasks: an idle client then holds no coroutine for them.
    using Step = void (Session::*)();
    void after(asio::steady_timer& timer, std::chrono::milliseconds delay, const char* name, Step step);
    void ping_due();
    void pong_due();
    void connect_due();
    // Reports a failed task or step and ends the session.
    void fail(const char* name, const std::exception_ptr& error);
    asio::awaitable<void> write_websocket(std::shared_ptr<http::WebSocket> ws);

    // Under mu_: a client that keeps sending (joins, refused namespaces) without
    // reading the answers has this many control packets waiting; it is dropped
    // rather than let its queue grow without bound.
    bool control_full() const { return queue_.size() - counted_ >= options_.send_queue; }

    // Suspends until `ready()` holds (checked under the lock) or a packet arrives.
    template <class Ready>
    asio::awaitable<void> park_until(Ready ready);

    std::shared_ptr<Engine> engine_;
    const Options& options_;

    mutable std::mutex mu_;
    PacketQueue queue_;
    std::size_t counted_ = 0;  // broadcast packets in queue_
    ParkedTask waiter_;        // the pending GET or the WebSocket writer
    bool closed_ = false;
    std::uint64_t closed_after_ = 0;  // broadcasts begun when it closed
    Transport transport_;
    bool upgrading_ = false;  // probe answered, waiting for the upgrade packet
    bool polling_ = false;    // a GET is pending
    bool joined_ = false;     // in namespace "/"
    bool ever_joined_ = false;
    std::shared_ptr<http::WebSocket> ws_;        // active WebSocket
    std::shared_ptr<http::WebSocket> probe_ws_;  // WebSocket being probed

    // Home thread only.
    asio::steady_timer heartbeat_timer_;
    asio::steady_timer connect_timer_;
    bool pong_pending_ = false;
    enum class Membership { Pending, In, Out };
    Membership membership_ = Membership::Pending;
    std::size_t slot_ = 0;  // index in home.sessions while In
};

class Engine : public std::enable_shared_from_this<Engine> {
public:
    Engine(const std::vector<asio::any_io_executor>& executors, Options options) : options(std::move(options)) {
        for (const auto& ex : executors) shards_.push_back(std::make_unique<Shard>(ex));
    }

    asio::awaitable<std::optional<Response>> handle(http::FallbackContext& context);
    void emit(std::string_view event, std::string_view payload_json, BroadcastOutcome outcome);
    void remove(const std::string& sid);
    std::uint64_t broadcasts_begun() const { return broadcasts_.load(); }

    const Options options;

private:
    // The shard of the calling thread; another in turn when the caller runs on none.
    Shard& shard_here();
    std::shared_ptr<Session> create_session(Transport transport);
    std::shared_ptr<Session> find(const std::string& sid) const;
    // Offers broadcast number `seq` to the shard's sessions.
    void offer_all(Shard& shard, const Packet& packet, std::uint64_t seq, Tally* tally, bool in_place);
    asio::awaitable<Response> websocket_request(http::FallbackContext& context, const proto::Query& query);

    std::vector<std::unique_ptr<Shard>> shards_;
    std::atomic<std::size_t> next_shard_{0};
    std::atomic<std::uint64_t> broadcasts_{0};
    // Every session by id, for requests naming one and for the session cap.
    mutable std::shared_mutex table_mu_;
    std::unordered_map<std::string, std::shared_ptr<Session>> sessions_;
};


template <class Task>
void Session::spawn(const asio::any_io_executor& executor, const char* name, Task task) {
    asio::co_spawn(executor, std::move(task), [self = shared_from_this(), name](std::exception_ptr error) {
        if (error) self->fail(name, error);
    });
}

template <class Ready>
asio::awaitable<void> Session::park_until(Ready ready) {
    // Not a coroutine itself: a parked task holds one frame less.
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this, ready](auto handler) {
            std::unique_lock lock(mu_);
            if (ready()) {
                lock.unlock();
                asio::post(std::move(handler));
                return;
            }
            // One task drains the queue at a time; an earlier one is let go.
            auto previous = std::move(waiter_);
            waiter_.park(std::move(handler));
            lock.unlock();
            previous.resume();
        },
        asio::use_awaitable);
}

}  // namespace platform::socketio
