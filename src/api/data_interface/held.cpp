/*
 * Keeps race messages in arrival order while the database is away and handles them again from the
 * front. arrive() hands out a ticket or queues the message behind the held ones. The hold() that
 * finds no replay running starts one, and replay() takes the front item, tries it, and finishes
 * it, drops it or puts it back for another attempt. One mutex guards the items, the byte count and
 * the flags, and is released before a handler runs.
 */
#include "src/api/data_interface/held.h"

#include <algorithm>
#include <exception>
#include <iterator>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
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

}  // namespace

// Counts the struct and the characters of its texts, not spare string capacity or the map's own
// memory, so the byte bound is an estimate.
std::size_t held_size(const Wrapper& message) {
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

std::string HeldMessages::describe(const Item& item, std::int64_t current_event) {
    // The event seen by the first attempt wins over the current one, which may have changed since.
    return describe_lost(item.message, item.attempt.seen ? item.attempt.seen->event : current_event);
}

std::optional<HeldMessages::Ticket> HeldMessages::arrive(const AppState& state, Wrapper& message) {
    Item item;
    {
        std::lock_guard lock(mutex_);
        // The number is drawn in the same locked step that reads replaying_. A message with a
        // ticket therefore sorts before later arrivals, even if hold() gets it after them.
        const Ticket ticket{next_++, Clock::now()};
        if (!replaying_) return ticket;
        item.bytes = held_size(message);
        // From here the caller's message is moved from, whether the item is kept or dropped.
        item.message = std::move(message);
        item.arrived = ticket.arrived;
        if (place(ticket.number, item)) return std::nullopt;
    }
    drop_at_bound(state.current_event_copy().id, item);
    return std::nullopt;
}

// Requests under way together may fail in a different order than they arrived. If ticket 6 is held
// first and ticket 5 after it, the map puts 5 in front and the replay takes it at its next turn.
void HeldMessages::hold(AppState& state, asio::any_io_executor ex, Ticket ticket, Wrapper message, Attempt attempt,
                        Handler handler) {
    Item item{std::move(message), std::move(attempt), 0, ticket.arrived};
    // Measured on the item, because the parameter has already been moved from.
    item.bytes = held_size(item.message);
    bool kept = false;
    bool start = false;
    {
        std::lock_guard lock(mutex_);
        kept = place(ticket.number, item);
        if (kept) {
            start = !replaying_;
            replaying_ = true;
            // The opening warning counts as a report, so the first "Still holding" line waits a
            // full interval.
            if (start) last_report_ = Clock::now();
        }
    }
    if (!kept) {
        drop_at_bound(state.current_event_copy().id, item);
        return;
    }
    if (start) {
        diagnostics::warning("The database is unavailable: race messages are held until it answers");
        // replay() takes the state by value, so the coroutine works on its own copy after this
        // call has returned.
        asio::co_spawn(ex, replay(state, handler), asio::detached);
    }
}

bool HeldMessages::place(std::uint64_t number, Item& item) {
    // A byte total equal to the limit still fits. A refused item is not moved from, so the caller
    // can still name it in the log line.
    if (items_.size() >= limits_.messages || bytes_ + item.bytes > limits_.bytes) return false;
    bytes_ += item.bytes;
    items_.emplace(number, std::move(item));
    return true;
}

void HeldMessages::drop_at_bound(std::int64_t current_event, const Item& item) const {
    diagnostics::error(fmt::format(
        "Held race messages at their bound ({} messages, {} bytes) while the database is unavailable, dropped: {}",
        limits_.messages, limits_.bytes, describe(item, current_event)));
}

// The name is built under the lock, the line is written without it. done_with() locks the same
// non-recursive mutex, so it has to stay outside the block.
void HeldMessages::drop_failed(std::int64_t current_event, Items::iterator at, const std::string& failure) {
    std::string named;
    {
        std::lock_guard lock(mutex_);
        named = describe(at->second, current_event);
    }
    diagnostics::error(fmt::format("Handling a held race message failed ({}), dropped: {}", failure, named));
    done_with(at);
}

std::size_t HeldMessages::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

std::optional<std::pair<HeldMessages::Items::iterator, Attempt>> HeldMessages::take_front() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) {
        // Cleared in the same locked step that finds the queue empty. A message can't slip in
        // behind a replay that is about to end: the next arrival gets a ticket, and the next
        // hold() starts a new replay.
        replaying_ = false;
        return std::nullopt;
    }
    auto at = items_.begin();
    in_hand_ = at->first;
    // A copy, because lost_on_stop() may read the item's attempt under the lock while the handler
    // changes its own.
    return std::pair{at, at->second.attempt};
}

void HeldMessages::put_back(Items::iterator at, Attempt attempt) {
    std::lock_guard lock(mutex_);
    in_hand_.reset();
    at->second.attempt = std::move(attempt);
}

void HeldMessages::done_with(Items::iterator at) {
    std::lock_guard lock(mutex_);
    in_hand_.reset();
    bytes_ -= at->second.bytes;
    items_.erase(at);
}

std::optional<std::string> HeldMessages::still_unavailable(const std::string& reason) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    if (items_.empty() || now - last_report_ < limits_.report_every) return std::nullopt;
    last_report_ = now;
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - items_.begin()->second.arrived);
    return fmt::format("Still holding {} while the database is unavailable: the oldest arrived {} s ago; last: {}",
                       messages_text(items_.size()), age.count(), reason);
}

std::optional<std::string> HeldMessages::lost_on_stop(std::int64_t current_event) const {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    const auto first = items_.begin();
    // With a single item the first and the last would be the same, so it gets its own wording.
    std::string text = items_.size() == 1
                           ? fmt::format("Stopping with 1 race message held, lost: ({})", describe(first->second, current_event))
                           : fmt::format("Stopping with {} held, lost, from ({}) to ({})", messages_text(items_.size()),
                                         describe(first->second, current_event),
                                         describe(std::prev(items_.end())->second, current_event));
    // Statements that reached the database run to their end without us.
    if (in_hand_ == first->first) {
        text += items_.size() == 1 ? "; it was being stored and may have been" : "; the first was being stored and may have been";
    } else if (in_hand_) {
        // The item in hand need not be the first: one with a lower number may have been held after
        // the replay took this one.
        text += fmt::format("; ({}) was being stored and may have been", describe(items_.at(*in_hand_), current_event));
    }
    return text;
}

asio::awaitable<void> HeldMessages::replay(AppState state, Handler handler) {
    HeldMessages& self = *state.held;
    auto wait = self.limits_.first_wait;
    std::size_t handled = 0;
    while (auto taken = self.take_front()) {
        // Stays valid across the awaits below: inserting into a std::map leaves iterators alone,
        // and only the replay erases.
        const auto at = taken->first;
        Attempt attempt = std::move(taken->second);
        Handled outcome = Handled::Done;
        std::optional<std::string> failure;
        // Whatever goes wrong with one message, the replay goes on with the next.
        try {
            outcome = co_await handler(state, at->second.message, attempt);
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "an unknown exception";
        }
        if (failure) {
            // The attempt goes back first, so that the line about the drop can name the event this
            // attempt saw.
            self.put_back(at, std::move(attempt));
            self.drop_failed(state.current_event_copy().id, at, *failure);
            continue;
        }
        if (outcome == Handled::Unavailable) {
            attempt.again = true;
            // Copied out before the attempt is moved away on the next line.
            const std::string reason = attempt.unavailable;
            self.put_back(at, std::move(attempt));
            if (auto line = self.still_unavailable(reason)) diagnostics::warning(*line);
            asio::steady_timer timer(co_await asio::this_coro::executor, wait);
            boost::system::error_code ec;
            // redirect_error puts a timer error into ec instead of throwing it; out here an
            // exception would end the replay.
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            // With the default limits the waits are 100, 200, 400, 800, 1600 and then 2000 ms,
            // until a message is handled and the wait starts over.
            wait = std::min(wait * 2, self.limits_.longest_wait);
            continue;
        }
        self.done_with(at);
        wait = self.limits_.first_wait;
        // Dropped messages left the loop body earlier and are not counted.
        ++handled;
    }
    platform::diagnostics::output_line(fmt::format("The database answers again: {} held race messages handled", handled));
}

}  // namespace tolvane_backend::api::data_interface
