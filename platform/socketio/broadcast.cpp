// The broadcast: one packet offered to the sessions of every shard, each
// shard's on its own thread, and the outcome gathered from all of them.
#include "platform/socketio/engine.h"

#include "platform/common/runtime.h"

namespace platform::socketio {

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


Shard& Engine::shard_here() {
    for (auto& shard : shards_) {
        if (running_in_this_thread(shard->executor)) return *shard;
    }
    return *shards_[next_shard_.fetch_add(1, std::memory_order_relaxed) % shards_.size()];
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

}  // namespace platform::socketio
