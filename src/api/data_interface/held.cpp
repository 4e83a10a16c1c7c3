#include "src/api/data_interface/held.h"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "src/api/data_interface/lap_update.h"
#include "src/app_state.h"
#include "src/diagnostics.h"

namespace tolvane_backend::api::data_interface {

namespace asio = boost::asio;

namespace {

std::size_t text_size(const std::optional<std::string>& text) { return text ? text->size() : 0; }

std::size_t track_size(const TrackInfo& track) {
    return track.name.size() + text_size(track.name_short) + text_size(track.track_svg);
}

}  // namespace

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

HeldMessages::Ticket HeldMessages::arrive() {
    std::lock_guard lock(mutex_);
    return {next_++, replaying_};
}

std::size_t HeldMessages::size() const {
    std::lock_guard lock(mutex_);
    return items_.size() + in_hand_;
}

void HeldMessages::hold(AppState& state, asio::any_io_executor ex, std::uint64_t number, Wrapper message,
                        Attempt attempt, bool failed, Handler handler) {
    const std::size_t bytes = held_size(message);
    bool start = false;
    bool full = false;
    {
        std::lock_guard lock(mutex_);
        if (items_.size() + in_hand_ >= limits_.messages || bytes_ + bytes > limits_.bytes) {
            full = true;
        } else {
            // A message already in flight when an earlier one was held may come
            // back later: it still goes before the messages that arrived after it.
            auto at = std::upper_bound(items_.begin(), items_.end(), number,
                                       [](std::uint64_t n, const Item& item) { return n < item.number; });
            items_.insert(at, Item{number, std::move(message), attempt, bytes});
            bytes_ += bytes;
            start = !replaying_;
            replaying_ = true;
        }
    }
    if (full) {
        diagnostics::error(fmt::format(
            "Held race messages at their bound ({} messages, {} bytes) while the database is unavailable, dropped: {}",
            limits_.messages, limits_.bytes, describe_lost(message, state.current_event_copy().id)));
        return;
    }
    if (start) {
        if (failed) diagnostics::warning("The database is unavailable: race messages are held until it answers");
        asio::co_spawn(ex, replay(state, handler), asio::detached);
    }
}

bool HeldMessages::take_front(Item& out) {
    std::lock_guard lock(mutex_);
    if (items_.empty()) {
        replaying_ = false;
        return false;
    }
    out = std::move(items_.front());
    items_.pop_front();
    in_hand_ = 1;
    return true;
}

void HeldMessages::put_back(Item item) {
    std::lock_guard lock(mutex_);
    in_hand_ = 0;
    auto at = std::upper_bound(items_.begin(), items_.end(), item.number,
                               [](std::uint64_t n, const Item& i) { return n < i.number; });
    items_.insert(at, std::move(item));
}

void HeldMessages::done_with(const Item& item) {
    std::lock_guard lock(mutex_);
    in_hand_ = 0;
    bytes_ -= item.bytes;
}

asio::awaitable<void> HeldMessages::replay(AppState state, Handler handler) {
    HeldMessages& self = *state.held;
    auto wait = self.limits_.first_wait;
    std::size_t handled = 0;
    Item item;
    while (self.take_front(item)) {
        const Handled outcome = co_await handler(state, item.message, item.attempt);
        if (outcome == Handled::Unavailable) {
            item.attempt.again = true;
            self.put_back(std::move(item));
            asio::steady_timer timer(co_await asio::this_coro::executor, wait);
            boost::system::error_code ec;
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            wait = std::min(wait * 2, self.limits_.longest_wait);
            continue;
        }
        self.done_with(item);
        wait = self.limits_.first_wait;
        ++handled;
    }
    diagnostics::warning(fmt::format("The database answers again: {} held race messages handled", handled));
}

}  // namespace tolvane_backend::api::data_interface
