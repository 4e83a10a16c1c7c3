// The intake's one queue. A club's race messages come from one race-management
// program as one ordered stream, and are handled as one: in arrival order,
// one at a time, by one consumer. A message therefore acts on the race every
// earlier message left, and its pushes leave after theirs.
//
// The consumer is started by the message that finds the queue idle, on that
// request's own event loop, and ends when the queue is empty: a track posting
// lap after lap on one connection is handled without changing threads. While
// it runs, messages from other connections join its queue and it handles them
// too. Only one consumer exists at a time.
//
// The consumer handles the first message; while the database is unavailable
// it tries that one again with a growing wait (the message is held) and
// everything behind it waits. No message is handled before every earlier one
// is handled or dropped with its line.
//
// The track gets its 200 once its message is handled, once it or a message
// ahead of it met an unavailable database, or `answer_within` after it
// arrived, whichever comes first; the message stays queued and is handled all
// the same. One timer, armed only while a message waits for its answer,
// keeps that deadline for the whole queue: a request costs no timer of its
// own. What the process holds is lost when it stops; a stop names every
// message answered but not yet handled.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "src/api/data_interface/messages.h"
#include "src/api/data_interface/pending_answer.h"
#include "src/app_state.h"

namespace tolvane_backend::api::data_interface {

// How one attempt at a message ended.
enum class Handled {
    Done,         // stored, or refused by the database (reported as such)
    Unavailable,  // the database could not be reached or did not answer in time
};

// What earlier attempts at a message leave for the next one, so that an
// attempt after one cut off by the database stores and pushes what an
// uninterrupted run would have.
struct Attempt {
    bool again = false;             // an earlier attempt met an unavailable database
    bool enrolment_unsure = false;  // the enrolment may have been stored without its answer reaching us
    std::string unavailable_reason;  // why the last attempt met an unavailable database
};

// Handles one message: the intake's handler, or a test's.
using Handler = boost::asio::awaitable<Handled> (*)(AppState& state, const Wrapper& message, Attempt& attempt);

struct QueueLimits {
    // Messages queued at once. A long club evening: 8 lanes, a lap every 4 s,
    // 5 hours are 36,000 laps.
    std::size_t messages = 50'000;
    std::size_t bytes = 64u << 20;
    // The track is answered at the latest this long after its message arrived.
    std::chrono::milliseconds answer_within{2000};
    // Waits between attempts while the database is away.
    std::chrono::milliseconds first_wait{100};
    std::chrono::milliseconds longest_wait{2000};
    // While messages are held, the operator hears of them at most this often.
    std::chrono::milliseconds report_every{60'000};
    // False: a message that meets an unavailable database is dropped with
    // its line rather than held (for a stand-in database that never answers).
    bool hold = true;
};

// The bytes a queued message takes, its texts included.
std::size_t queued_size(const Wrapper& message);

// Whether handling `message` may change the event later laps are stored in:
// an event start, a close, or a status change that may open a practice event.
bool may_change_event(const Wrapper& message);

// What is lost when `message` is dropped: its kind and what identifies it.
// A lap names the event it is or would be stored in (`event`), or, when a
// message that may change that event is queued ahead of it, that message
// (`behind`).
std::string describe_lost(const Wrapper& message, std::int64_t event, const Wrapper* behind = nullptr);

class IntakeQueue : public std::enable_shared_from_this<IntakeQueue> {
public:
    // `state`: the race every message acts on (the queue keeps a copy without
    // itself); `handler`: what handles each message. Both are the queue's for
    // its whole life: a different database or handler takes a new queue.
    IntakeQueue(const AppState& state, Handler handler, QueueLimits limits = {});

    // Queues `message` (moved from) behind every message that arrived before
    // it, starts the consumer on the caller's executor when none runs, and
    // waits until the message is answered (above). Past the bounds the
    // message is dropped at once with one "[ERROR] " line.
    boost::asio::awaitable<void> take(Wrapper& message);

    // Messages queued now, the one being handled included.
    std::size_t size() const;
    // Messages taken into the queue so far, in all (their arrival numbers).
    std::uint64_t arrivals() const;

    // The "[ERROR] " line's text for a process that stops now: how many
    // messages it loses that were answered but not yet handled (held, or
    // answered by the deadline), the first and the last, and the one being
    // handled, whose statements the database may finish; nothing when there
    // is none.
    std::optional<std::string> lost_on_stop() const;

private:
    struct Item {
        Wrapper message;
        Attempt attempt;
        std::size_t bytes = 0;
        std::chrono::steady_clock::time_point arrived;
        std::shared_ptr<PendingAnswer> waiting;  // the POST, until the message is answered
        bool answered = false;
    };
    // By arrival number. Nodes stay where they are while others come and
    // go, so the consumer handles the one it took in place, without the lock.
    using Items = std::map<std::uint64_t, Item>;
    struct Front {
        Items::iterator at;
        Attempt attempt;  // a copy the consumer works on without the lock
    };

    // Queues the message (or drops it, with its line) and says what its POST
    // waits on (nothing when it is answered already or dropped) and what the
    // caller is to start once the lock is gone.
    struct Arrival {
        std::shared_ptr<PendingAnswer> pending;
        bool start_consumer = false;
        std::optional<std::chrono::steady_clock::time_point> arm_deadline;  // the deadline timer is to be armed
    };
    Arrival arrive(Item& item);
    // Never under mutex_: the consumer's first step comes after everything
    // already queued on `ex`'s loop, pushes an earlier consumer made for this
    // loop's clients among them.
    void start_consumer(boost::asio::any_io_executor ex);
    static boost::asio::awaitable<void> consume(std::weak_ptr<IntakeQueue> queue);
    // After an exception ended the consumer outside its guard.
    void restart(const boost::asio::any_io_executor& ex, const std::exception_ptr& e);

    // The steps of the consumer and the waiters, each under mutex_ (never
    // across a co_await). take_front() with an empty queue ends the consumer,
    // unless a hold has just ended (`hold_ended`: the messages handled during
    // it): the consumer then writes its line and looks again.
    std::optional<Front> take_front(std::optional<std::size_t>& hold_ended);
    void put_back(Items::iterator at, Attempt attempt);
    // Removes the item and answers it; `handled`: not dropped.
    void done_with(Items::iterator at, bool handled);
    // Under mutex_: marks the item answered; its POST, if it waits, is to be
    // given its answer once the lock is released (it may resume in place).
    using Answers = std::vector<std::shared_ptr<PendingAnswer>>;
    static void answer(Item& item, Answers& to_give);
    static void give(const Answers& to_give);

    // The deadline timer, made on the executor of the first request that
    // arms it and used only there: arm() sets it from any thread; when it
    // fires it answers every message past its deadline and is set again for
    // the next one waiting, if any.
    void arm_deadline(boost::asio::any_io_executor ex, std::chrono::steady_clock::time_point at);
    void set_deadline(std::chrono::steady_clock::time_point at);
    void deadline_passed();
    // After an attempt that met the unavailable database (`reason`): the
    // message and every one behind it are held and answered (`to_give`);
    // answers the line to write about the hold, when one is due.
    std::optional<std::string> hold_all(const std::string& reason, Answers& to_give);
    // Drops the item being handled, with its line.
    void drop(Items::iterator at, const std::string& why);

    // Under mutex_: what names a queued message in the lines that drop it
    // and in the stop line; a lap by its event, or by the message ahead of it
    // that may change its event.
    std::string describe(Items::const_iterator at) const;
    // Under mutex_: the same for a message that would be queued last.
    std::string describe_last(const Wrapper& message) const;
    // The event a lap handled now is stored in.
    std::int64_t current_event() const;

    AppState state_;   // the consumer's alone, but for its cells, which are shared
    Handler handler_;
    QueueLimits limits_;
    mutable std::mutex mutex_;  // held only for in-memory steps, never across a co_await or a start
    std::uint64_t next_ = 0;
    Items items_;
    std::size_t bytes_ = 0;
    // The newest queued message that may change the event, when one is.
    std::optional<std::uint64_t> last_event_change_;
    bool consuming_ = false;  // a consumer runs, or is about to start
    std::unique_ptr<boost::asio::steady_timer> deadline_;
    bool deadline_armed_ = false;  // set, or about to be
    bool holding_ = false;    // an attempt met the unavailable database; until the queue is empty
    std::size_t handled_while_holding_ = 0;
    std::optional<std::uint64_t> in_hand_;  // the item the consumer is handling
    std::chrono::steady_clock::time_point last_report_;
};

}  // namespace tolvane_backend::api::data_interface
