#include "src/api/data_interface/intake_queue.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <vector>

#include <boost/asio/co_spawn.hpp>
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

// The arrival number of a message dropped at the bounds.
constexpr std::uint64_t kDropped = UINT64_MAX;

std::string messages_text(std::size_t n) { return fmt::format("{} race message{}", n, n == 1 ? "" : "s"); }

std::string what_of(const std::exception_ptr& e) {
    return platform::diagnostics::exception_text(e, "an unknown exception");
}

}  // namespace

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

std::string describe_lost(const Wrapper& message, std::int64_t event) {
    const auto& payload = message.event;
    if (const auto* lap = payload.lap_update()) return lost_lap_text(event, *lap);
    if (const auto* start = payload.event_start()) return fmt::format("event.start of event {}", start->event_id);
    if (const auto* track = payload.active_track()) return fmt::format("util.set_active_track of track {}", track->id);
    return fmt::format("{} at time {}", tag(payload.kind), message.time);
}

std::string IntakeQueue::describe(const Item& item, std::int64_t current_event) {
    return describe_lost(item.message, current_event);
}

asio::awaitable<void> IntakeQueue::take(AppState& state, Wrapper& message, Handler handler) {
    const auto ex = co_await asio::this_coro::executor;
    std::uint64_t number = 0;
    const auto pending = arrive(state, ex, message, handler, number);
    if (!pending) co_return;
    const bool given = co_await pending->wait();
    if (!given) note_answered(number);  // the deadline: answered, still queued
}

std::shared_ptr<PendingAnswer> IntakeQueue::arrive(AppState& state, asio::any_io_executor ex, Wrapper& message,
                                                   Handler handler, std::uint64_t& number) {
    Item item;
    item.bytes = queued_size(message);
    item.message = std::move(message);
    item.arrived = Clock::now();
    std::shared_ptr<PendingAnswer> pending;
    Resumption<AppState, Handler> wake;
    number = kDropped;
    {
        std::lock_guard lock(mutex_);
        if (items_.size() < limits_.messages && bytes_ + item.bytes <= limits_.bytes) {
            number = next_++;
            if (holding_) {
                item.answered = true;  // behind a held message: answered at once
            } else {
                pending = std::make_shared<PendingAnswer>(std::move(ex), item.arrived + limits_.answer_within);
                item.waiting = pending;
            }
            bytes_ += item.bytes;
            items_.emplace(number, std::move(item));
            if (!consuming_) {
                consuming_ = true;
                start_consumer(state, handler);
            } else {
                wake = std::move(parked_);
            }
        }
    }
    if (wake) wake.resume(consumer_state(state), handler);
    if (number != kDropped) return pending;
    diagnostics::error(fmt::format(
        "Held race messages at their bound ({} messages, {} bytes) while the database is unavailable, dropped: {}",
        limits_.messages, limits_.bytes, describe(item, state.current_event_copy().id)));
    return nullptr;
}

AppState IntakeQueue::consumer_state(const AppState& state) {
    AppState copy = state;
    copy.intake.reset();
    return copy;
}

void IntakeQueue::start_consumer(const AppState& state, Handler handler) {
    // Whatever ends the consumer outside its guard is written, and the queue
    // is taken up again: it is never left with nobody to handle it.
    std::weak_ptr<IntakeQueue> queue = weak_from_this();
    auto own = consumer_state(state);
    asio::co_spawn(consumer_, consume(queue, own, handler), [queue, own, handler](std::exception_ptr e) {
        if (!e) return;
        diagnostics::error(fmt::format("The race message queue stopped ({}); taken up again", what_of(e)));
        const auto self = queue.lock();
        if (!self) return;
        std::lock_guard lock(self->mutex_);
        self->in_hand_.reset();
        self->consuming_ = !self->items_.empty();
        if (self->consuming_) self->start_consumer(own, handler);
    });
}

std::size_t IntakeQueue::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

std::uint64_t IntakeQueue::arrivals() const {
    std::lock_guard lock(mutex_);
    return next_;
}

std::optional<IntakeQueue::Front> IntakeQueue::take_front(std::optional<std::size_t>& hold_ended) {
    std::lock_guard lock(mutex_);
    if (items_.empty()) {
        if (!limits_.wait_when_empty) consuming_ = false;
        if (holding_) hold_ended = handled_while_holding_;
        holding_ = false;
        handled_while_holding_ = 0;
        return std::nullopt;
    }
    auto at = items_.begin();
    in_hand_ = at->first;
    return Front{at, at->second.attempt};
}

void IntakeQueue::put_back(Items::iterator at, Attempt attempt) {
    std::lock_guard lock(mutex_);
    in_hand_.reset();
    at->second.attempt = std::move(attempt);
}

void IntakeQueue::done_with(Items::iterator at, bool handled) {
    Answers to_give;
    {
        std::lock_guard lock(mutex_);
        in_hand_.reset();
        answer(at->second, to_give);
        if (holding_ && handled) ++handled_while_holding_;
        bytes_ -= at->second.bytes;
        items_.erase(at);
    }
    give(to_give);
}

void IntakeQueue::answer(Item& item, Answers& to_give) {
    item.answered = true;
    if (item.waiting) to_give.push_back(std::move(item.waiting));
}

void IntakeQueue::give(const Answers& to_give) {
    for (const auto& pending : to_give) pending->give();
}

void IntakeQueue::note_answered(std::uint64_t number) {
    std::lock_guard lock(mutex_);
    if (auto at = items_.find(number); at != items_.end()) {
        at->second.answered = true;
        at->second.waiting.reset();
    }
}

std::optional<std::string> IntakeQueue::hold_all(const std::string& reason, Answers& to_give) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    if (!holding_) {
        holding_ = true;
        last_report_ = now;
        for (auto& [number, item] : items_) answer(item, to_give);
        return "The database is unavailable: race messages are held until it answers";
    }
    if (items_.empty() || now - last_report_ < limits_.report_every) return std::nullopt;
    last_report_ = now;
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - items_.begin()->second.arrived);
    return fmt::format("Still holding {} while the database is unavailable: the oldest arrived {} s ago; last: {}",
                       messages_text(items_.size()), age.count(), reason);
}

void IntakeQueue::drop(std::int64_t current_event, Items::iterator at, const std::string& why) {
    std::string named;
    {
        std::lock_guard lock(mutex_);
        named = describe(at->second, current_event);
    }
    diagnostics::error(fmt::format("{}, dropped: {}", why, named));
    done_with(at, false);
}

std::optional<std::string> IntakeQueue::lost_on_stop(std::int64_t current_event) const {
    std::lock_guard lock(mutex_);
    std::vector<Items::const_iterator> lost;
    for (auto at = items_.begin(); at != items_.end(); ++at) {
        if (at->second.answered) lost.push_back(at);
    }
    if (lost.empty()) return std::nullopt;
    const auto first = lost.front();
    std::string text =
        lost.size() == 1
            ? fmt::format("Stopping with 1 race message held, lost: ({})", describe(first->second, current_event))
            : fmt::format("Stopping with {} held, lost, from ({}) to ({})", messages_text(lost.size()),
                          describe(first->second, current_event), describe(lost.back()->second, current_event));
    // Statements that reached the database run to their end without us.
    if (in_hand_ == first->first) {
        text += lost.size() == 1 ? "; it was being stored and may have been"
                                 : "; the first was being stored and may have been";
    } else if (in_hand_ && items_.at(*in_hand_).answered) {
        text += fmt::format("; ({}) was being stored and may have been", describe(items_.at(*in_hand_), current_event));
    }
    return text;
}

asio::awaitable<std::tuple<AppState, Handler>> IntakeQueue::next_message(std::weak_ptr<IntakeQueue> queue,
                                                                           AppState state, Handler handler) {
    auto initiate = [queue, state, handler](auto resume_handler) {
        Resumption<AppState, Handler> resume(std::move(resume_handler));
        const auto self = queue.lock();
        if (!self) return;  // the queue is gone, and the consumer with it
        std::unique_lock lock(self->mutex_);
        if (self->items_.empty()) {
            self->parked_ = std::move(resume);
            return;
        }
        lock.unlock();
        resume.next(state, handler);
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(AppState, Handler)>(
        initiate, asio::use_awaitable);
}

asio::awaitable<void> IntakeQueue::consume(std::weak_ptr<IntakeQueue> queue, AppState state, Handler handler) {
    std::chrono::milliseconds wait{0};  // before the next attempt at a held message
    for (;;) {
        auto self = queue.lock();
        if (!self) co_return;
        std::optional<std::size_t> hold_ended;
        auto front = self->take_front(hold_ended);
        if (!front) {
            if (hold_ended) {
                platform::diagnostics::output_line(
                    fmt::format("The database answers again: {} held race messages handled", *hold_ended));
            }
            if (!self->limits_.wait_when_empty) co_return;
            self.reset();  // waiting, the consumer does not keep the queue alive
            std::tie(state, handler) = co_await next_message(queue, state, handler);
            continue;
        }
        const auto at = front->at;
        Attempt attempt = std::move(front->attempt);
        Handled outcome = Handled::Done;
        std::optional<std::string> failure;
        // Whatever goes wrong with one message, the consumer goes on with the next.
        try {
            outcome = co_await handler(state, at->second.message, attempt);
        } catch (...) {
            failure = what_of(std::current_exception());
        }
        if (failure) {
            self->drop(state.current_event_copy().id, at, fmt::format("Handling a race message failed ({})", *failure));
            continue;
        }
        if (outcome == Handled::Done) {
            self->done_with(at, true);
            wait = std::chrono::milliseconds{0};
            continue;
        }
        if (!self->limits_.hold) {
            self->drop(state.current_event_copy().id, at,
                       fmt::format("The database is unavailable ({}) and race messages are not held",
                                   attempt.unavailable_reason));
            continue;
        }
        attempt.again = true;
        const std::string reason = attempt.unavailable_reason;
        self->put_back(at, std::move(attempt));
        // The line comes first: an answer may resume its request in place.
        Answers to_give;
        if (auto line = self->hold_all(reason, to_give)) diagnostics::warning(*line);
        give(to_give);
        wait = wait.count() == 0 ? self->limits_.first_wait : std::min(wait * 2, self->limits_.longest_wait);
        asio::steady_timer timer(co_await asio::this_coro::executor, wait);
        boost::system::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

}  // namespace tolvane_backend::api::data_interface
