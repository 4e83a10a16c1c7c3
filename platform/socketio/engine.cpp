// Sessions, transports and broadcast of the socket.io server.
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
#include "platform/socketio/socketio.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <unordered_map>

#include "platform/socketio/protocol.h"
#include "platform/common/diagnostics.h"
#include "platform/common/runtime.h"

namespace platform::socketio {

namespace proto = protocol;
using http::Response;
using Packet = std::shared_ptr<const std::string>;

namespace {

Packet make_packet(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

const Packet& ping_packet() {
    static const Packet packet = make_packet("2");
    return packet;
}

// The Engine.IO error body clients understand; 400 unless said otherwise.
Response engine_error(int code, std::string_view message, unsigned status = 400) {
    Response r;
    r.status = status;
    r.content_type = "application/json";
    r.body = "{\"code\":" + std::to_string(code) + ",\"message\":\"" + std::string(message) + "\"}";
    return r;
}

Response unknown_transport() { return engine_error(0, "Transport unknown"); }
Response unknown_session() { return engine_error(1, "Session ID unknown"); }
Response bad_handshake_method() { return engine_error(2, "Bad handshake method"); }
Response bad_request() { return engine_error(3, "Bad request"); }
Response unsupported_version() { return engine_error(5, "Unsupported protocol version"); }
// A refused handshake: the server is full for now, so 503 rather than 403.
Response too_many_sessions() { return engine_error(4, "Too many sessions", 503); }

void report_line(std::string_view line) { platform::diagnostics::error_line(line); }

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

Response polling_answer(std::string body) {
    Response r;
    r.body = std::move(body);
    r.content_type = "text/plain; charset=UTF-8";
    return r;
}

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

}  // namespace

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

namespace {

// Gathers what one broadcast came to on every shard; the last shard to finish
// reports it.
class Tally {
public:
    Tally(std::size_t shards, BroadcastOutcome outcome) : left_(shards), outcome_(std::move(outcome)) {}

    void finish(std::vector<SendFailure> missed) {
        if (!missed.empty()) {
            std::lock_guard lock(mu_);
            failures_.insert(failures_.end(), std::make_move_iterator(missed.begin()),
                             std::make_move_iterator(missed.end()));
        }
        if (left_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        std::optional<BroadcastError> error;
        {
            std::lock_guard lock(mu_);
            if (!failures_.empty()) error = BroadcastError{std::move(failures_)};
        }
        outcome_(std::move(error));
    }

private:
    std::atomic<std::size_t> left_;
    BroadcastOutcome outcome_;
    std::mutex mu_;
    std::vector<SendFailure> failures_;
};

}  // namespace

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

// ---------------------------------------------------------------- Session

Session::Session(std::shared_ptr<Engine> engine, std::string id, Transport transport, Shard& home_shard)
    : sid(std::move(id)),
      home(home_shard),
      engine_(std::move(engine)),
      options_(engine_->options),
      transport_(transport),
      heartbeat_timer_(home.executor),
      connect_timer_(home.executor) {}

// At once on the home thread (no broadcast is walking the list: offering
// never makes a session). From another thread, a post: it reaches the home
// thread's queue before any broadcast a later step of this client causes. A
// post from the home thread itself could be queued behind such a broadcast.
void Session::enter_home() {
    home.members.fetch_add(1);
    auto enter = [self = shared_from_this()] {
        if (self->membership_ != Membership::Pending) {  // closed meanwhile
            self->home.members.fetch_sub(1);
            return;
        }
        self->membership_ = Membership::In;
        self->slot_ = self->home.sessions.size();
        self->home.sessions.push_back(self);
    };
    if (running_in_this_thread(home.executor)) {
        enter();
    } else {
        asio::post(home.executor, std::move(enter));
    }
}

void Session::fail(const char* name, const std::exception_ptr& error) {
    report_line("[ERROR] socket.io session " + sid + ": " + name + " failed: " + describe(error));
    close();
}

template <class Task>
void Session::spawn(const asio::any_io_executor& executor, const char* name, Task task) {
    asio::co_spawn(executor, std::move(task), [self = shared_from_this(), name](std::exception_ptr error) {
        if (error) self->fail(name, error);
    });
}

void Session::start() {
    asio::post(home.executor, [self = shared_from_this()] {
        if (self->closed()) return;
        self->after(self->heartbeat_timer_, self->options_.ping_interval, "heartbeat", &Session::ping_due);
        self->after(self->connect_timer_, self->options_.connect_timeout, "connect timeout", &Session::connect_due);
    });
}

Session::Offer Session::offer(const Packet& packet, std::uint64_t seq, bool in_place) {
    ParkedTask waiter;
    {
        std::lock_guard lock(mu_);
        if (!joined_) return Offer::NotJoined;
        if (closed_) return closed_after_ >= seq ? Offer::Closed : Offer::Gone;
        if (counted_ >= options_.send_queue) return Offer::Full;
        queue_.push({packet, true});
        ++counted_;
        waiter = std::move(waiter_);
    }
    if (in_place) {
        waiter.resume_here();
    } else {
        waiter.resume();
    }
    return Offer::Queued;
}

void Session::push(Packet packet) {
    ParkedTask waiter;
    bool overflow = false;
    {
        std::lock_guard lock(mu_);
        if (closed_) return;
        overflow = control_full();
        if (!overflow) {
            queue_.push({std::move(packet), false});
            waiter = std::move(waiter_);
        }
    }
    if (overflow) close();
    waiter.resume();
}

bool Session::closed() const {
    std::lock_guard lock(mu_);
    return closed_;
}

void Session::close() {
    ParkedTask waiter;
    std::shared_ptr<http::WebSocket> ws, probe;
    {
        std::lock_guard lock(mu_);
        if (closed_) return;
        closed_ = true;
        closed_after_ = engine_->broadcasts_begun();
        queue_.clear();
        counted_ = 0;
        waiter = std::move(waiter_);
        ws = ws_;
        probe = probe_ws_;
    }
    waiter.resume();
    engine_->remove(sid);
    asio::post(home.executor, [self = shared_from_this(), ws, probe] {
        self->heartbeat_timer_.cancel();
        self->connect_timer_.cancel();
        if (ws) ws->close();
        if (probe) probe->close();
        if (self->membership_ == Membership::In) {
            auto& list = self->home.sessions;
            list[self->slot_] = std::move(list.back());
            list[self->slot_]->slot_ = self->slot_;
            list.pop_back();
            self->home.members.fetch_sub(1);
        }
        self->membership_ = Membership::Out;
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

// ---- heartbeat and connect timeout

// Home thread only. Expiry and cancellation both run the step: each step
// looks at the session's state, as the cancelling side changed it first.
void Session::after(asio::steady_timer& timer, std::chrono::milliseconds delay, const char* name, Step step) {
    timer.expires_after(delay);
    timer.async_wait([self = shared_from_this(), name, step](const boost::system::error_code&) {
        try {
            ((*self).*step)();
        } catch (...) {
            self->fail(name, std::current_exception());
        }
    });
}

void Session::ping_due() {
    if (closed()) return;
    pong_pending_ = true;
    push(ping_packet());
    after(heartbeat_timer_, options_.ping_timeout, "heartbeat", &Session::pong_due);
}

// Also reached early when a pong cancels the wait: then the next ping is due.
void Session::pong_due() {
    if (closed()) return;
    if (pong_pending_) {
        close();
        return;
    }
    after(heartbeat_timer_, options_.ping_interval, "heartbeat", &Session::ping_due);
}

void Session::on_pong() {
    asio::post(home.executor, [self = shared_from_this()] {
        if (self->pong_pending_) {
            self->pong_pending_ = false;
            self->heartbeat_timer_.cancel();
        }
    });
}

void Session::connect_due() {
    bool drop;
    {
        std::lock_guard lock(mu_);
        drop = !closed_ && !ever_joined_;
    }
    if (drop) close();
}

// ---- incoming packets

void Session::on_packet(const proto::EnginePacket& packet) {
    switch (packet.type) {
        case proto::EngineType::Pong:
            on_pong();
            break;
        case proto::EngineType::Message:
            if (!packet.binary) on_socket_packet(packet.data);
            break;
        case proto::EngineType::Close:
            close();
            break;
        default:  // open, ping, upgrade and noop mean nothing here
            break;
    }
}

void Session::on_socket_packet(std::string_view text) {
    auto packet = proto::decode_socket_packet(text);
    if (!packet) return;
    if (packet->type == proto::SocketType::Connect) {
        if (packet->nsp == "/") {
            join();
        } else {
            push(make_packet(proto::connect_error_packet(packet->nsp, "Invalid namespace")));
        }
    } else if (packet->type == proto::SocketType::Disconnect && packet->nsp == "/") {
        leave();
    }
    // Events and acknowledgements from clients are ignored.
}

void Session::join() {
    ParkedTask waiter;
    bool overflow = false;
    {
        std::lock_guard lock(mu_);
        if (closed_ || joined_) return;
        overflow = control_full();
        if (!overflow) {
            joined_ = true;
            ever_joined_ = true;
            // The answer goes in under the same lock as the join, so it precedes every broadcast.
            queue_.push({make_packet(proto::connect_ok_packet("/", proto::new_sid())), false});
            waiter = std::move(waiter_);
        }
    }
    if (overflow) close();
    waiter.resume();
}

void Session::leave() {
    std::lock_guard lock(mu_);
    joined_ = false;
}

// ---- long-polling

asio::awaitable<Response> Session::poll() {
    auto self = shared_from_this();
    bool overlap = false;
    {
        std::lock_guard lock(mu_);
        if (closed_) co_return unknown_session();
        if (transport_ != Transport::Polling) co_return bad_request();
        overlap = polling_;
        polling_ = true;
    }
    if (overlap) {
        // Two GETs at once: the client is confused; end the session (the first GET gets the close packet).
        close();
        co_return bad_request();
    }
    std::vector<Packet> batch;
    std::string body;
    for (;;) {
        {
            std::lock_guard lock(mu_);
            if (closed_) {
                body = std::string(1, static_cast<char>(proto::EngineType::Close));
            } else if (!queue_.empty()) {
                queue_.take_all(batch);
                counted_ = 0;
            } else if (upgrading_ || transport_ != Transport::Polling) {
                // Ends the GET so that the client can pause polling and finish the upgrade.
                body = std::string(1, static_cast<char>(proto::EngineType::Noop));
            }
            if (!body.empty() || !batch.empty()) {
                polling_ = false;
                break;
            }
        }
        co_await park_until([this] {
            return closed_ || !queue_.empty() || upgrading_ || transport_ != Transport::Polling;
        });
    }
    if (!batch.empty()) {
        std::vector<std::string_view> texts;
        texts.reserve(batch.size());
        for (auto& p : batch) texts.emplace_back(*p);
        body = proto::encode_payload(texts);
    }
    co_return polling_answer(std::move(body));
}

Response Session::receive(const http::Request& request) {
    {
        std::lock_guard lock(mu_);
        if (closed_) return unknown_session();
        if (transport_ != Transport::Polling) return bad_request();
    }
    if (request.body_too_large || request.body.size() > options_.max_payload) {
        close();
        return Response::empty(413);
    }
    auto packets = proto::decode_payload(request.body);
    if (!packets) {
        close();
        return bad_request();
    }
    for (auto& packet : *packets) on_packet(packet);
    Response r;
    r.body = "ok";
    r.content_type = "text/html";
    return r;
}

// ---- WebSocket

bool Session::can_upgrade() const {
    std::lock_guard lock(mu_);
    return !closed_ && transport_ == Transport::Polling && !upgrading_ && !probe_ws_;
}

asio::awaitable<void> Session::run_websocket(std::shared_ptr<http::WebSocket> ws) {
    {
        std::lock_guard lock(mu_);
        if (closed_) {  // closed before the WebSocket was attached: close() did not see it
            ws->close();
            co_return;
        }
        ws_ = ws;
    }
    auto self = shared_from_this();
    spawn(ws->get_executor(), "WebSocket writer", [self, ws] { return self->write_websocket(ws); });
    // The reader, in this task's own frame.
    for (;;) {
        auto message = co_await ws->read_message();
        if (!message) break;
        // Binary messages are attachments of client packets (emit with a
        // Buffer), which are ignored like the packets themselves.
        if (message->binary) continue;
        auto packet = proto::decode_packet(message->data);
        if (!packet) break;  // not Engine.IO: the client is broken
        on_packet(*packet);
        if (packet->type == proto::EngineType::Close) break;
    }
    close();
}

asio::awaitable<void> Session::write_websocket(std::shared_ptr<http::WebSocket> ws) {
    auto self = shared_from_this();
    for (;;) {
        Packet packet;
        for (;;) {
            {
                std::lock_guard lock(mu_);
                if (closed_) co_return;
                if (!queue_.empty()) {
                    auto entry = queue_.pop();
                    if (entry.counted) --counted_;
                    packet = std::move(entry.packet);
                    break;
                }
            }
            co_await park_until([this] { return closed_ || !queue_.empty(); });
        }
        auto written = co_await ws->write(*packet);
        if (!written) {
            close();
            co_return;
        }
    }
}

asio::awaitable<void> Session::upgrade(std::shared_ptr<http::WebSocket> ws) {
    auto self = shared_from_this();
    {
        // Registered before the probe is read: a client that never probes is
        // closed with the session, and cannot stack up WebSockets meanwhile.
        std::lock_guard lock(mu_);
        if (closed_ || transport_ != Transport::Polling || upgrading_ || probe_ws_) {
            ws->close();
            co_return;
        }
        probe_ws_ = ws;
    }
    auto abandon = [this, &ws] {
        std::lock_guard lock(mu_);
        upgrading_ = false;
        probe_ws_.reset();
        ws->close();
    };
    auto probe = co_await ws->read();
    if (!probe || *probe != "2probe") {
        abandon();
        co_return;
    }
    ParkedTask poll;
    {
        std::lock_guard lock(mu_);
        if (closed_) co_return;  // close() closed the probing WebSocket
        upgrading_ = true;
        poll = std::move(waiter_);
    }
    poll.resume();  // a pending GET answers with a noop

    if (!co_await ws->write("3probe")) {
        abandon();
        co_return;
    }
    auto message = co_await ws->read();
    auto packet = message ? proto::decode_packet(*message) : std::nullopt;
    if (!packet || packet->type != proto::EngineType::Upgrade) {
        abandon();
        co_return;
    }
    {
        std::lock_guard lock(mu_);
        if (closed_) co_return;
        transport_ = Transport::WebSocket;
        upgrading_ = false;
        probe_ws_.reset();
        poll = std::move(waiter_);
    }
    poll.resume();
    co_await run_websocket(std::move(ws));
}

// ---------------------------------------------------------------- Engine

Shard& Engine::shard_here() {
    for (auto& shard : shards_) {
        if (running_in_this_thread(shard->executor)) return *shard;
    }
    return *shards_[next_shard_.fetch_add(1, std::memory_order_relaxed) % shards_.size()];
}

std::shared_ptr<Session> Engine::create_session(Transport transport) {
    auto session = std::make_shared<Session>(shared_from_this(), proto::new_sid(), transport, shard_here());
    {
        std::unique_lock lock(table_mu_);
        if (sessions_.size() >= options.max_sessions) return nullptr;
        sessions_.emplace(session->sid, session);
    }
    session->enter_home();
    return session;
}

std::shared_ptr<Session> Engine::find(const std::string& sid) const {
    std::shared_lock lock(table_mu_);
    auto it = sessions_.find(sid);
    return it == sessions_.end() ? nullptr : it->second;
}

void Engine::remove(const std::string& sid) {
    std::unique_lock lock(table_mu_);
    sessions_.erase(sid);
}

// On the shard's own thread.
void Engine::offer_all(Shard& shard, const Packet& packet, std::uint64_t seq, Tally* tally, bool in_place) {
    std::vector<SendFailure> missed;
    for (auto& session : shard.sessions) {
        switch (session->offer(packet, seq, in_place)) {
            case Session::Offer::Full:
                missed.push_back({SendFailure::Kind::Full, session->sid});
                break;
            case Session::Offer::Closed:
                missed.push_back({SendFailure::Kind::Closed, session->sid});
                break;
            default:
                break;
        }
    }
    if (tally) tally->finish(std::move(missed));
}

void Engine::emit(std::string_view event, std::string_view payload_json, BroadcastOutcome outcome) {
    auto packet = make_packet(proto::event_packet(event, payload_json));
    const std::uint64_t seq = broadcasts_.fetch_add(1) + 1;
    // A shard whose first session is still on its way in is offered too.
    std::vector<Shard*> targets;
    targets.reserve(shards_.size());
    for (auto& shard : shards_) {
        if (shard->members.load() != 0) targets.push_back(shard.get());
    }
    if (targets.empty()) {
        if (outcome) outcome(std::nullopt);
        return;
    }
    std::shared_ptr<Tally> tally;
    if (outcome) tally = std::make_shared<Tally>(targets.size(), std::move(outcome));
    const bool copy = shards_.size() > 1;
    // The other threads first: they start while this one queues its own.
    Shard* here = nullptr;
    for (Shard* shard : targets) {
        if (running_in_this_thread(shard->executor)) {
            here = shard;
            continue;
        }
        asio::post(shard->executor, [self = shared_from_this(), shard, packet, tally, copy, seq] {
            // A copy per thread: the clients' queues then share a reference
            // count no other thread touches.
            Packet local = copy ? make_packet(*packet) : packet;
            self->offer_all(*shard, local, seq, tally.get(), true);
        });
    }
    // The caller's own thread queues at once, before this call returns. Posted
    // from there, the task would wait in the thread's private queue until the
    // current handler returns, and a later broadcast posted from another thread
    // meanwhile could overtake it. Its writers resume after the caller's
    // handler, whose answer (a lap's, say) does not wait for their writes.
    if (here) offer_all(*here, packet, seq, tally.get(), false);
}

asio::awaitable<std::optional<Response>> Engine::handle(http::FallbackContext& context) {
    auto& request = context.request();
    if (!request.path.starts_with(options.path)) co_return std::nullopt;
    auto query = proto::parse_query(request.query);
    if (query.eio != "4") co_return unsupported_version();
    if (query.transport == "websocket") {
        if (!context.is_websocket_upgrade()) co_return bad_request();
        co_return co_await websocket_request(context, query);
    }
    if (query.transport != "polling") co_return unknown_transport();
    if (context.is_websocket_upgrade()) co_return bad_request();

    if (!query.sid) {
        if (request.method != http::Method::Get) co_return bad_handshake_method();
        auto session = create_session(Transport::Polling);
        if (!session) co_return too_many_sessions();
        session->start();
        co_return polling_answer(proto::open_packet(
            {session->sid, true, options.ping_interval, options.ping_timeout, options.max_payload}));
    }
    auto session = find(*query.sid);
    if (!session) co_return unknown_session();
    if (request.method == http::Method::Get) co_return co_await session->poll();
    if (request.method == http::Method::Post) co_return session->receive(request);
    co_return bad_request();
}

asio::awaitable<Response> Engine::websocket_request(http::FallbackContext& context, const proto::Query& query) {
    std::shared_ptr<Session> session;
    const bool upgrade = query.sid.has_value();
    if (upgrade) {
        session = find(*query.sid);
        if (!session) co_return unknown_session();
        if (!session->can_upgrade()) co_return bad_request();
    } else {
        // Made before the handshake, so that a server that is full answers
        // with a refusal instead of upgrading. Started at once: should the
        // handshake never finish, the connect timeout still removes it.
        session = create_session(Transport::WebSocket);
        if (!session) co_return too_many_sessions();
        session->push(make_packet(
            proto::open_packet({session->sid, false, options.ping_interval, options.ping_timeout, options.max_payload})));
        session->start();
    }
    auto accepted = co_await context.accept_websocket();
    // From here on the HTTP layer ignores the answer; the connection is ours or gone.
    if (!accepted) {
        if (!upgrade) session->close();
        co_return bad_request();
    }
    std::shared_ptr<http::WebSocket> ws = std::move(*accepted);
    ws->set_read_limit(options.max_payload);
    if (upgrade) {
        session->spawn(ws->get_executor(), "WebSocket upgrade", [session, ws] { return session->upgrade(ws); });
    } else {
        session->spawn(ws->get_executor(), "WebSocket reader", [session, ws] { return session->run_websocket(ws); });
    }
    co_return Response::empty(101);
}

// ---------------------------------------------------------------- public API

std::string BroadcastError::debug() const {
    std::string out = "SendErrors([";
    for (std::size_t i = 0; i < failures.size(); ++i) {
        if (i != 0) out += ", ";
        out += failures[i].kind == SendFailure::Kind::Full ? "Full(\"" : "Closed(\"";
        out += failures[i].sid;
        out += "\")";
    }
    out += "])";
    return out;
}

void Io::emit(std::string_view event, std::string_view payload_json, BroadcastOutcome outcome) const {
    engine_->emit(event, payload_json, std::move(outcome));
}

Layer create(std::vector<asio::any_io_executor> executors, Options options) {
    if (executors.empty()) throw std::invalid_argument("socketio::create needs at least one executor");
    auto engine = std::make_shared<Engine>(executors, std::move(options));
    http::Fallback fallback = [engine](http::FallbackContext& context) { return engine->handle(context); };
    return Layer{std::move(fallback), Io(engine)};
}

Layer create(asio::any_io_executor executor, Options options) {
    std::vector<asio::any_io_executor> one{asio::make_strand(executor)};
    return create(std::move(one), std::move(options));
}

}  // namespace platform::socketio
