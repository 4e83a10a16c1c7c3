// Socket.IO sessions: joining and leaving the namespace, the send queue and
// its control packets, closing, the heartbeat and the connect timeout.
#include "platform/socketio/engine.h"

#include <cstdio>

#include "platform/common/diagnostics.h"
#include "platform/common/runtime.h"

namespace platform::socketio {

namespace {

const Packet& ping_packet() {
    static const Packet packet = make_packet("2");
    return packet;
}


void report_line(std::string_view line) { platform::diagnostics::error_line(line); }

std::string describe(const std::exception_ptr& error) {
    return platform::diagnostics::exception_text(error, "unknown exception");
}

}  // namespace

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

void Session::start() {
    asio::post(home.executor, [self = shared_from_this()] {
        if (self->closed()) return;
        self->after(self->heartbeat_timer_, self->options_.ping_interval, "heartbeat", &Session::ping_due);
        self->after(self->connect_timer_, self->options_.connect_timeout, "connect timeout", &Session::connect_due);
    });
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


}  // namespace platform::socketio
