/*
 * Queues race messages as they arrive and lets one consumer handle them in order. take() queues a
 * message and suspends its request until the message is done with, the answer deadline passes or a
 * hold begins. consume() takes the front item, runs the handler without the lock, and then
 * finishes the item, drops it or puts it back and waits. One mutex guards the items, counters and
 * flags; answers are collected under it and given after its release, as giving one may resume a
 * request in place.
 */
#include "src/api/data_interface/intake_queue.h"

#include <algorithm>
#include <exception>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "platform/common/diagnostics.h"
#include "src/api/data_interface/lap_update.h"
#include "src/app_state.h"
#include "src/diagnostics.h"

namespace tolvane_backend::api::data_interface {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

std::size_t text_size(const std::optional<std::string>& text) { return text ? text->size() : 0; }

std::size_t track_size(const TrackInfo& track) {
    return track.name.size() + text_size(track.name_short) + text_size(track.track_svg);
}

std::string messages_text(std::size_t n) { return fmt::format("{} race message{}", n, n == 1 ? "" : "s"); }

std::string what_of(const std::exception_ptr& e) {
    return platform::diagnostics::exception_text(e, "an unknown exception");
}

}  // namespace

// An estimate from the struct and the characters of its texts; spare string capacity and the map's
// own memory are left out.
std::size_t queued_size(const Wrapper& message) {
    std::size_t size = sizeof(Wrapper);
    const auto& event = message.event;
    if (const auto* lap = event.lap_update()) {
        const auto& d = lap->driver_data;
        size += d.name.size() + text_size(d.name_short) + text_size(d.start_no_color_background) +
                text_size(d.start_no_color_text) + text_size(d.start_no_color_border) + lap->car_data.name.size();
    } else if (const auto* start = event.event_start()) {
        size += track_size(start->track) + text_size(start->laps);
    } else if (const auto* track = event.active_track()) {
        size += track_size(*track);
    }
    return size;
}

bool may_change_event(const Wrapper& message) {
    const auto& payload = message.event;
    if (payload.event_start()) return true;
    if (const auto* change = payload.status_change()) {
        // A close ends the event; a status without an old one may open a
        // practice event. A transition keeps the event.
        return change->old.has_value() != change->new_.has_value();
    }
    return false;
}

// `behind` is the nearest message ahead of a lap that may change the event. While one is queued,
// the event the lap will land in is not settled, so the text names that message instead of an
// event.
std::string describe_lost(const Wrapper& message, std::int64_t event, const Wrapper* behind) {
    const auto& payload = message.event;
    if (const auto* lap = payload.lap_update()) {
        if (!behind) return lost_lap_text(event, *lap);
        // The 0 is not printed: an event number only shows for laps, and a message that may change
        // the event is not a lap.
        return fmt::format("lap lost: behind {}, driver {}, lap {}, lap time {} ms", describe_lost(*behind, 0),
                           lap->driver_data.id, lap->lap_data.lap, lap->lap_data.laptime_raw);
    }
    if (const auto* start = payload.event_start()) return fmt::format("event.start of event {}", start->event_id);
    if (const auto* track = payload.active_track()) return fmt::format("util.set_active_track of track {}", track->id);
    return fmt::format("{} at time {}", tag(payload.kind), message.time);
}

IntakeQueue::IntakeQueue(const AppState& state, Handler handler, QueueLimits limits)
    : state_(state), handler_(handler), limits_(limits) {
    // The queue may outlive the state it was made from, never the reverse.
    state_.intake.reset();
}

std::int64_t IntakeQueue::current_event() const { return state_.current_event_copy().id; }

// Needs mutex_ held. Walks from the front to `at`, and the last match wins, as it is the nearest
// one ahead. Without an event change in the queue the walk is skipped.
std::string IntakeQueue::describe(Items::const_iterator at) const {
    const Wrapper* behind = nullptr;
    if (last_event_change_) {
        for (auto ahead = items_.begin(); ahead != at; ++ahead) {
            if (may_change_event(ahead->second.message)) behind = &ahead->second.message;
        }
    }
    return describe_lost(at->second.message, current_event(), behind);
}

// For a message that is not in the queue: it would stand last, so the newest event change is the
// nearest ahead of it. The lookup finds its item because done_with() clears last_event_change_
// when it erases that one. Needs mutex_ held.
std::string IntakeQueue::describe_last(const Wrapper& message) const {
    const Wrapper* behind = nullptr;
    if (last_event_change_) behind = &items_.at(*last_event_change_).message;
    return describe_lost(message, current_event(), behind);
}

asio::awaitable<void> IntakeQueue::take(Wrapper& message) {
    const auto ex = co_await asio::this_coro::executor;
    Item item;
    // Measured before the move, while the message still has its texts.
    item.bytes = queued_size(message);
    item.message = std::move(message);
    item.arrived = Clock::now();
    const Arrival arrival = arrive(item);
    if (arrival.arm_deadline) arm_deadline(ex, *arrival.arm_deadline);
    if (arrival.start_consumer) start_consumer(ex);
    // Nothing to wait for: the message was dropped at the bound or queued during a hold, and the
    // request is answered at once.
    if (!arrival.pending) co_return;
    co_await arrival.pending->wait();
}

// Makes its decisions in one locked step and only reports what has to be started. take() then arms
// the timer and starts the consumer without the lock.
IntakeQueue::Arrival IntakeQueue::arrive(Item& item) {
    Arrival arrival;
    std::string dropped;
    {
        std::lock_guard lock(mutex_);
        // The item that would exceed either limit is refused; a byte total equal to the limit
        // still fits.
        if (items_.size() >= limits_.messages || bytes_ + item.bytes > limits_.bytes) {
            const std::string bound = fmt::format("({} messages, {} bytes)", limits_.messages, limits_.bytes);
            dropped = holding_ ? fmt::format("Held race messages at their bound {} while the database is unavailable",
                                             bound)
                               : fmt::format("Race messages queued at their bound {}", bound);
            // Built under the lock, since describe_last() looks into the queue, but written after
            // it.
            dropped += ", dropped: " + describe_last(item.message);
        } else {
            const std::uint64_t number = next_++;
            if (holding_) {
                item.answered = true;  // behind a held message: answered at once
            } else {
                arrival.pending = std::make_shared<PendingAnswer>();
                item.waiting = arrival.pending;
                // One timer serves the whole queue. The first waiting item arms it, and
                // deadline_passed() moves it on to the next.
                if (!deadline_armed_) {
                    deadline_armed_ = true;
                    arrival.arm_deadline = item.arrived + limits_.answer_within;
                }
            }
            if (may_change_event(item.message)) last_event_change_ = number;
            bytes_ += item.bytes;
            items_.emplace(number, std::move(item));
            // Read and set under the lock, so of several arrivals at once only one starts a
            // consumer.
            arrival.start_consumer = !consuming_;
            consuming_ = true;
        }
    }
    if (!dropped.empty()) diagnostics::error(dropped);
    return arrival;
}

void IntakeQueue::arm_deadline(asio::any_io_executor ex, Clock::time_point at) {
    asio::any_io_executor home;
    {
        std::lock_guard lock(mutex_);
        // Made once, on the executor of the first caller, and kept. Later callers may run on other
        // executors and post to this one.
        if (!deadline_) deadline_ = std::make_unique<asio::steady_timer>(std::move(ex));
        home = deadline_->get_executor();
    }
    // The timer is set on its own executor only; this may be another's thread.
    asio::post(home, [queue = weak_from_this(), at] {
        if (const auto self = queue.lock()) self->set_deadline(at);
    });
}

// Runs on the timer's executor, either posted there by arm_deadline() or called from the timer's
// own completion.
void IntakeQueue::set_deadline(Clock::time_point at) {
    deadline_->expires_at(at);
    deadline_->async_wait([queue = weak_from_this()](const boost::system::error_code& ec) {
        // Set when the wait was cancelled, as happens when the timer is destroyed.
        if (ec) return;
        if (const auto self = queue.lock()) self->deadline_passed();
    });
}

// Answers the requests that have waited long enough and leaves their messages queued. With an
// answer_within of 3 s and arrivals at 0 s and 1 s, a run at 3 s answers the first and sets the
// timer to 4 s.
void IntakeQueue::deadline_passed() {
    Answers to_give;
    std::optional<Clock::time_point> next;
    {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        for (auto& [number, item] : items_) {
            // Already answered, by an earlier deadline or by a hold.
            if (!item.waiting) continue;
            const auto due = item.arrived + limits_.answer_within;
            if (due > now) {
                next = due;  // the oldest still waiting
                break;
            }
            answer(item, to_give);  // answered, still queued
        }
        // Decided under the lock: while the flag stays set, an arrival before set_deadline() below
        // does not arm the timer a second time.
        deadline_armed_ = next.has_value();
    }
    if (next) set_deadline(*next);
    give(to_give);
}

void IntakeQueue::start_consumer(asio::any_io_executor ex) {
    // Posted, also where co_spawn would begin in place: the consumer never
    // runs inside the caller, and a push another loop's consumer posted here
    // for this loop's clients reaches them before anything this one pushes.
    asio::post(ex, [queue = weak_from_this(), ex] {
        // Whatever ends the consumer outside its guard is written, and the
        // queue is taken up again: it is never left with nobody to handle it.
        asio::co_spawn(ex, consume(queue), [queue, ex](std::exception_ptr e) {
            // No exception means an ordinary end: the queue was empty or is gone.
            if (!e) return;
            if (const auto self = queue.lock()) self->restart(ex, e);
        });
    });
}

// The item in hand was not erased, so the new consumer takes it again from the front, with the
// attempt last stored in it.
void IntakeQueue::restart(const asio::any_io_executor& ex, const std::exception_ptr& e) {
    diagnostics::error(fmt::format("The race message queue stopped ({}); taken up again", what_of(e)));
    bool again = false;
    {
        std::lock_guard lock(mutex_);
        in_hand_.reset();
        // Stays set while items remain, so that an arrival before the restart below does not start
        // a second consumer.
        consuming_ = !items_.empty();
        again = consuming_;
    }
    if (again) start_consumer(ex);
}

std::size_t IntakeQueue::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

std::uint64_t IntakeQueue::arrivals() const {
    std::lock_guard lock(mutex_);
    return next_;
}

// An empty queue ends in two steps. During a hold the first call ends the hold and passes out the
// count; consuming_ stays set while the consumer writes its line. If the queue is still empty at
// the next call, consuming_ is cleared and the consumer ends, and the next arrival starts a new
// one.
std::optional<IntakeQueue::Front> IntakeQueue::take_front(std::optional<std::size_t>& hold_ended) {
    std::lock_guard lock(mutex_);
    if (items_.empty()) {
        if (holding_) {
            hold_ended = handled_while_holding_;
            holding_ = false;
            handled_while_holding_ = 0;
        } else {
            consuming_ = false;
        }
        return std::nullopt;
    }
    auto at = items_.begin();
    in_hand_ = at->first;
    // The handler works on a copy of the attempt, which put_back() stores under the lock.
    return Front{at, at->second.attempt};
}

void IntakeQueue::put_back(Items::iterator at, Attempt attempt) {
    std::lock_guard lock(mutex_);
    in_hand_.reset();
    at->second.attempt = std::move(attempt);
}

// `handled` is false for a dropped message, which keeps it out of the count reported when the hold
// ends.
void IntakeQueue::done_with(Items::iterator at, bool handled) {
    Answers to_give;
    {
        std::lock_guard lock(mutex_);
        in_hand_.reset();
        // Takes the pending answer out of the item before it is erased; it is given once the lock
        // is released.
        answer(at->second, to_give);
        if (holding_ && handled) ++handled_while_holding_;
        // Items leave from the front: the newest event change leaves last.
        if (last_event_change_ == at->first) last_event_change_.reset();
        bytes_ -= at->second.bytes;
        items_.erase(at);
    }
    give(to_give);
}

void IntakeQueue::answer(Item& item, Answers& to_give) {
    item.answered = true;
    // Moving the pointer out leaves the item without one, so a second call for the same item gives
    // no second answer.
    if (item.waiting) to_give.push_back(std::move(item.waiting));
}

void IntakeQueue::give(const Answers& to_give) {
    for (const auto& pending : to_give) pending->give();
}

// Returns the line to write, if one is due. The first call of a hold announces it and starts the
// report interval; later calls give a line only once the interval has passed.
std::optional<std::string> IntakeQueue::hold_all(const std::string& reason, Answers& to_give) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    if (!holding_) {
        holding_ = true;
        last_report_ = now;
        // Releases every request waiting at this moment. Those that arrive during the hold are
        // answered by arrive(), which checks holding_.
        for (auto& [number, item] : items_) answer(item, to_give);
        return "The database is unavailable: race messages are held until it answers";
    }
    if (items_.empty() || now - last_report_ < limits_.report_every) return std::nullopt;
    last_report_ = now;
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - items_.begin()->second.arrived);
    return fmt::format("Still holding {} while the database is unavailable: the oldest arrived {} s ago; last: {}",
                       messages_text(items_.size()), age.count(), reason);
}

// describe() needs the lock, while done_with() takes it itself and has to come after the block.
void IntakeQueue::drop(Items::iterator at, const std::string& why) {
    std::string named;
    {
        std::lock_guard lock(mutex_);
        named = describe(at);
    }
    diagnostics::error(fmt::format("{}, dropped: {}", why, named));
    done_with(at, false);
}

std::optional<std::string> IntakeQueue::lost_on_stop() const {
    std::lock_guard lock(mutex_);
    std::vector<Items::const_iterator> lost;
    for (auto at = items_.begin(); at != items_.end(); ++at) {
        // Messages whose requests still wait are left out: their senders have had no answer yet.
        if (at->second.answered) lost.push_back(at);
    }
    if (lost.empty()) return std::nullopt;
    // While the database is unavailable every queued message is held; else
    // those answered were answered by the deadline and wait their turn.
    const std::string_view how = holding_ ? "held" : "answered, not yet stored";
    const auto first = lost.front();
    std::string text =
        lost.size() == 1
            ? fmt::format("Stopping with 1 race message {}, lost: ({})", how, describe(first))
            : fmt::format("Stopping with {} {}, lost, from ({}) to ({})", messages_text(lost.size()), how,
                          describe(first), describe(lost.back()));
    // Statements that reached the database run to their end without us. The
    // message in hand is the first queued, so it is the first lost when it
    // was answered.
    if (in_hand_ == first->first) {
        text += lost.size() == 1 ? "; it was being stored and may have been"
                                 : "; the first was being stored and may have been";
    }
    return text;
}

asio::awaitable<void> IntakeQueue::consume(std::weak_ptr<IntakeQueue> queue) {
    const auto ex = co_await asio::this_coro::executor;
    std::chrono::milliseconds wait{0};  // before the next attempt at a held message
    for (;;) {
        // Locked anew each round. The queue lives through the handler and the wait of a round, and
        // the consumer ends at the next one if nobody else holds it.
        auto self = queue.lock();
        if (!self) co_return;
        std::optional<std::size_t> hold_ended;
        auto front = self->take_front(hold_ended);
        if (!front) {
            if (!hold_ended) co_return;
            platform::diagnostics::output_line(
                fmt::format("The database answers again: {} held race messages handled", *hold_ended));
            continue;
        }
        const auto at = front->at;
        Attempt attempt = std::move(front->attempt);
        Handled outcome = Handled::Done;
        std::optional<std::string> failure;
        // Whatever goes wrong with one message, the consumer goes on with the next.
        try {
            // The message is used in place without the lock: arrivals only insert, which leaves
            // map iterators valid, and only the consumer erases.
            outcome = co_await self->handler_(self->state_, at->second.message, attempt);
        } catch (...) {
            failure = what_of(std::current_exception());
        }
        if (failure) {
            self->drop(at, fmt::format("Handling a race message failed ({})", *failure));
            continue;
        }
        if (outcome == Handled::Done) {
            self->done_with(at, true);
            // Zero makes the next unavailable database start again at first_wait.
            wait = std::chrono::milliseconds{0};
            continue;
        }
        if (!self->limits_.hold) {
            // Dropping also answers the request if it still waits, through done_with().
            self->drop(at, fmt::format("The database is unavailable ({}) and race messages are not held",
                                       attempt.unavailable_reason));
            continue;
        }
        attempt.again = true;
        // Copied out before the attempt is moved into the item.
        const std::string reason = attempt.unavailable_reason;
        self->put_back(at, std::move(attempt));
        // The line comes first: an answer may resume its request in place.
        Answers to_give;
        if (auto line = self->hold_all(reason, to_give)) diagnostics::warning(*line);
        give(to_give);
        // With a first_wait of 100 ms and a longest_wait of 500 ms, the waits are 100, 200, 400
        // and then 500 ms.
        wait = wait.count() == 0 ? self->limits_.first_wait : std::min(wait * 2, self->limits_.longest_wait);
        asio::steady_timer timer(ex, wait);
        boost::system::error_code ec;
        // A timer error lands in ec and is not thrown, so the loop goes on to the next attempt.
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

}  // namespace tolvane_backend::api::data_interface
