// Race messages held while the database cannot be reached. The track gets its
// 200 at once; a message whose handling met an unreachable database (not a
// refusal of its data) is kept and handled again once the database answers,
// in arrival order, and every message that arrives meanwhile waits behind it.
// What the process holds is lost when it stops.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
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

// What earlier attempts at a message leave for the next one, so that a replay
// of work that had partly gone through stores and pushes what an
// uninterrupted run would have.
struct Attempt {
    bool again = false;             // an earlier attempt met an unavailable database
    bool enrolment_unsure = false;  // the enrolment may have been stored without its answer reaching us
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
};

// The bytes a held message takes, its texts included.
std::size_t held_size(const Wrapper& message);

// What is lost when `message` is dropped: its kind and what identifies it.
std::string describe_lost(const Wrapper& message, std::int64_t event);

class HeldMessages {
public:
    explicit HeldMessages(HeldLimits limits = {}) : limits_(limits) {}

    struct Ticket {
        std::uint64_t number;  // arrival order
        bool behind;           // something is held: the message must wait behind it
    };
    Ticket arrive();

    // Keeps `message` (number from its ticket) in arrival order and makes sure
    // one replay runs on `ex`; `failed`: its own attempt met the unavailable
    // database (else it waits behind others). Past the bounds the message is
    // dropped with one "[ERROR] " line.
    void hold(AppState& state, boost::asio::any_io_executor ex, std::uint64_t number, Wrapper message,
              Attempt attempt, bool failed, Handler handler);

    // Messages held now, the one being replayed included (for tests).
    std::size_t size() const;

private:
    struct Item {
        std::uint64_t number;
        Wrapper message;
        Attempt attempt;
        std::size_t bytes;
    };
    static boost::asio::awaitable<void> replay(AppState state, Handler handler);
    bool take_front(Item& out);
    void put_back(Item item);
    void done_with(const Item& item);

    HeldLimits limits_;
    mutable std::mutex mutex_;  // held only for in-memory steps, never across a co_await
    std::uint64_t next_ = 0;
    std::deque<Item> items_;    // by number
    std::size_t bytes_ = 0;
    bool replaying_ = false;    // a replay runs; its current item is out of items_
    std::size_t in_hand_ = 0;   // 1 while the replay has an item out
};

}  // namespace tolvane_backend::api::data_interface
