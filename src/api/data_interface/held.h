// Race messages held while the database cannot be reached. The track gets its
// 200 without waiting for the replay; a message whose handling met an
// unreachable database (not a refusal of its data) is kept and handled again
// once the database answers, in arrival order, and every message that
// arrives meanwhile waits behind it. A message acts on the race it arrived
// in: what its first attempt read of the race state is kept with it and used
// by every replay. What the process holds is lost when it stops; a stop
// names what it loses.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "src/api/data_interface/messages.h"

namespace tolvane_backend {
struct AppState;
}

namespace tolvane_backend::api::data_interface {

// How one attempt at a message ended.
enum class Handled {
    Done,         // stored, or refused by the database (reported as such)
    Unavailable,  // the database could not be reached or did not answer in time
};

// The race state as a message's first attempt found it.
struct RaceSeen {
    std::int64_t event = 0;  // the current event, 0 for none
    std::int16_t track = 0;  // the current track
    std::string state;       // the current event's state word
};

// What earlier attempts at a message leave for the next one, so that a replay
// stores and pushes what an uninterrupted run would have: the race the
// message arrived in, and how far work that had partly gone through got.
struct Attempt {
    std::optional<RaceSeen> seen;   // taken by the first attempt
    bool again = false;             // an earlier attempt met an unavailable database
    bool enrolment_unsure = false;  // the enrolment may have been stored without its answer reaching us
    std::string unavailable;        // why the last attempt met an unavailable database
};

// Handles one message; the handler of POST /api/v2/events.
using Handler = boost::asio::awaitable<Handled> (*)(AppState& state, const Wrapper& message, Attempt& attempt);

struct HeldLimits {
    // A long club evening: 8 lanes, a lap every 4 s, 5 hours are 36,000 laps.
    std::size_t messages = 50'000;
    std::size_t bytes = 64u << 20;
    // Waits between attempts while the database is away.
    std::chrono::milliseconds first_wait{100};
    std::chrono::milliseconds longest_wait{2000};
    // While messages are held, the operator hears of them at most this often.
    std::chrono::milliseconds report_every{60'000};
};

// The bytes a held message takes, its texts included.
std::size_t held_size(const Wrapper& message);

// What is lost when `message` is dropped: its kind and what identifies it;
// a lap names `event`, the event it was or would be stored in.
std::string describe_lost(const Wrapper& message, std::int64_t event);

class HeldMessages {
public:
    explicit HeldMessages(HeldLimits limits = {}) : limits_(limits) {}

    // A message as it arrives. While anything is held the message joins the
    // queue behind it (or is dropped past the bounds, with one "[ERROR] "
    // line) and nothing answers; else it is to be handled at once, and the
    // answer is its place in arrival order, for hold(). Deciding and joining
    // happen together, so no message overtakes one that arrived before it.
    struct Ticket {
        std::uint64_t number;
        std::chrono::steady_clock::time_point arrived;
    };
    std::optional<Ticket> arrive(const AppState& state, Wrapper& message);

    // Keeps `message`, whose attempt met an unavailable database, in arrival
    // order and makes sure one replay runs on `ex`. Past the bounds the
    // message is dropped with one "[ERROR] " line.
    void hold(AppState& state, boost::asio::any_io_executor ex, Ticket ticket, Wrapper message, Attempt attempt,
              Handler handler);

    // Messages held now, the one being replayed included.
    std::size_t size() const;

    // The "[ERROR] " line's text for a process that stops now (how many
    // messages it loses, the first and the last, and the one being handled,
    // whose statements the database may finish), or nothing when nothing is
    // held. `current_event`: for messages not yet attempted.
    std::optional<std::string> lost_on_stop(std::int64_t current_event) const;

private:
    struct Item {
        Wrapper message;
        Attempt attempt;
        std::size_t bytes = 0;
        std::chrono::steady_clock::time_point arrived;
    };
    // By arrival number. Nodes stay where they are while others come and
    // go, so the replay handles the one it took in place, without the lock.
    using Items = std::map<std::uint64_t, Item>;

    static boost::asio::awaitable<void> replay(AppState state, Handler handler);
    // Under mutex_: keeps the item unless the bounds are reached; answers whether it did.
    bool place(std::uint64_t number, Item& item);
    // Under mutex_: the line naming an item, and the event a lap of it belongs to.
    static std::string describe(const Item& item, std::int64_t current_event);
    void drop_at_bound(std::int64_t current_event, const Item& item) const;
    void drop_failed(std::int64_t current_event, Items::iterator at, const std::string& failure);
    // The first item and a copy of its attempt, which the replay works on
    // without the lock and brings back with put_back or done_with.
    std::optional<std::pair<Items::iterator, Attempt>> take_front();
    void put_back(Items::iterator at, Attempt attempt);
    void done_with(Items::iterator at);
    // After an attempt that met the unavailable database (`reason`): the
    // line about the hold, when one is due.
    std::optional<std::string> still_unavailable(const std::string& reason);

    HeldLimits limits_;
    mutable std::mutex mutex_;  // held only for in-memory steps, never across a co_await
    std::uint64_t next_ = 0;
    Items items_;
    std::size_t bytes_ = 0;
    bool replaying_ = false;  // a replay runs (and holds no lock while it handles an item)
    std::optional<std::uint64_t> in_hand_;  // the item the replay is handling
    std::chrono::steady_clock::time_point last_report_;
};

}  // namespace tolvane_backend::api::data_interface
