// A database that stalls while the race goes on: a table held under a lock, a
// row another session has not committed yet, or a pool whose connections
// other users hold. Race messages are handled one at a time in arrival order:
// the one that meets the stall is held and tried again, everything behind it
// waits, and afterwards the tables, the race state and the pushes, in their
// order, are those of an uninterrupted run of the same messages.
#include "tests/intake/fixture.h"

#include <boost/asio/steady_timer.hpp>

#include <regex>
#include <stdexcept>

#include <fmt/format.h>

#include "src/api/data_interface/intake_queue.h"
#include "tests/support/test_db.h"

namespace intake_test {
namespace {

using namespace std::chrono_literals;
using tolvane_backend::api::data_interface::Attempt;
using tolvane_backend::api::data_interface::Handled;
using tolvane_backend::api::data_interface::IntakeQueue;
using tolvane_backend::api::data_interface::QueueLimits;
using tolvane_backend::api::data_interface::Wrapper;

constexpr std::int64_t kEvent = 1773511500000;  // E
constexpr std::int64_t kNext = 1773515100000;   // S, an hour later
// Long enough for the messages posted while a statement waits to be queued.
constexpr auto kLimit = 1500ms;
// The longest answer: the intake's deadline, and room for a busy machine.
constexpr auto kLatestAnswer = 2000ms + 500ms;

const Json kTrackTwo = {{"id", 2}, {"name", "Two"}};
const std::string kHeldLine = "[WARNING] The database is unavailable: race messages are held until it answers";

Json lap(std::int16_t driver, std::int16_t number, std::int32_t laptime = 30000) {
    const std::int32_t sector = laptime / 3;
    return lap_update({.driver = driver,
                       .car = static_cast<std::int16_t>(10 * driver),
                       .lap = number,
                       .laptime = laptime,
                       .sectors = {sector, sector, laptime - 2 * sector}});
}

std::string held_and_handled(std::size_t n) {
    return fmt::format("The database answers again: {} held race messages handled", n);
}

class StallTest : public IntakeTest {
protected:
    void SetUp() override {
        IntakeTest::SetUp();
        limit_statements(kLimit);
    }

    // A fresh race: the tables as the fixture made them, no event running.
    void reset() {
        sql("TRUNCATE best_records, laps, driver_car, event_state_history, events, drivers, cars;"
            "DELETE FROM tracks WHERE id <> 1");
        state_->current_track->store(1);
        state_->current_event->value = {0, "", "", 1, std::nullopt, std::nullopt};
        state_->event_state->value = {0, "ended"};
    }

    Rows tables() {
        Rows all;
        for (const char* table : {"tracks", "cars", "drivers", "events", "driver_car", "laps", "best_records",
                                  "event_state_history"}) {
            for (auto& row : sql(fmt::format("SELECT '{0}', {0}::text FROM {0} ORDER BY 2", table))) all.push_back(row);
        }
        return all;
    }

    struct Race {
        Rows tables;
        std::string state;  // current event, track and event state
        std::vector<Push> pushes;
        std::vector<std::string> lines;
        std::vector<std::string> output;
    };
    Race race(Outcome out) {
        const auto state = event_state();
        return {tables(),
                fmt::format("event {}, track {}, {} at {}, drivers {}", current_event().id, current_track(),
                            state.state, state.time,
                            fmt::join(current_event().driver_ids.value_or(std::vector<std::int16_t>{}), ",")),
                std::move(out.pushes), std::move(out.lines), std::move(out.output)};
    }

    // The messages handled one after another, the database answering at once.
    Race uninterrupted(const std::vector<Json>& before, const std::vector<Json>& messages) {
        reset();
        for (const auto& m : before) send(m);
        begin_recording();
        for (const auto& m : messages) post_queued(m).get();
        return race(end_recording());
    }

    // Every answer came within the intake's deadline.
    static void expect_answered_in_time(std::vector<std::future<std::chrono::milliseconds>>& answers) {
        for (std::size_t i = 0; i < answers.size(); ++i) {
            const auto took = answers[i].get();
            EXPECT_LE(took, kLatestAnswer) << "message " << i << " answered after " << took.count() << " ms";
        }
    }

    // `held_count`: the messages handled from the first hold until the queue
    // was empty, when known.
    void expect_same(const Race& held, const Race& plain, std::optional<std::size_t> held_count) {
        EXPECT_EQ(held.tables, plain.tables);
        EXPECT_EQ(held.state, plain.state);
        EXPECT_EQ(held.pushes, plain.pushes);
        EXPECT_EQ(held.lines, (std::vector<std::string>{kHeldLine}));
        ASSERT_EQ(held.output.size(), 1u);
        if (held_count) {
            EXPECT_EQ(held.output[0], held_and_handled(*held_count));
        } else {
            EXPECT_TRUE(std::regex_match(held.output[0], std::regex(R"(The database answers again: \d+ held race messages handled)")))
                << held.output[0];
        }
    }
};

// One message meets a locked table; the messages after it arrive while it
// waits on the lock (the first half) and once it is held (the rest).
struct Scenario {
    const char* name;
    const char* table;         // locked while `stalled` is first handled
    std::vector<Json> before;  // handled first, with nothing locked
    Json stalled;
    std::vector<Json> after;
};

class StallScenarios : public StallTest {
protected:
    void run_all(const std::vector<Scenario>& scenarios) {
        for (const auto& s : scenarios) {
            SCOPED_TRACE(s.name);
            std::vector<Json> in_order{s.stalled};
            in_order.insert(in_order.end(), s.after.begin(), s.after.end());
            const Race plain = uninterrupted(s.before, in_order);
            EXPECT_TRUE(plain.lines.empty()) << plain.lines[0];

            reset();
            for (const auto& m : s.before) send(m);
            stall(s.table, kLimit);
            begin_recording();
            std::vector<std::future<std::chrono::milliseconds>> answers;
            answers.push_back(post_queued(s.stalled));
            wait_for_lock_wait();
            const std::size_t half = s.after.size() / 2;
            for (std::size_t i = 0; i < half; ++i) answers.push_back(post_queued(s.after[i]));
            // Held once its statement reaches the limit: answered then.
            answers[0].wait();
            for (std::size_t i = half; i < s.after.size(); ++i) answers.push_back(post_queued(s.after[i]));
            unstall();
            wait_until_queue_empty();
            const Race held = race(end_recording());

            expect_answered_in_time(answers);
            expect_same(held, plain, in_order.size());
        }
    }
};

// A race change that stalls is made before any message posted after it is
// handled: the laps behind it go to the event and track it makes current.
TEST_F(StallScenarios, ARaceChangeThatStallsComesBeforeTheLapsPostedAfterIt) {
    const std::vector<Json> running = {event_start(kEvent), lap(1, 1)};
    const std::vector<Json> laps_after = {lap(2, 1), lap(2, 2, 29500), lap(2, 3, 29000), lap(1, 2, 29800)};
    run_all({
        {"event.start, events locked", "events", running, event_start(kNext, "race", kTrackTwo), laps_after},
        {"event.start, seasons locked", "seasons", running, event_start(kNext, "race", kTrackTwo), laps_after},
        {"a status change that opens a practice event, events locked", "events", running,
         status_change(kEvent + 600'000, {{"new", "running"}}), laps_after},
        {"util.set_active_track, tracks locked", "tracks", running, set_active_track(kTrackTwo), laps_after},
        {"a close, event_state_history locked", "event_state_history", running,
         status_change(kEvent + 60'000, {{"event_id", kEvent}, {"old", "running"}}),
         {event_start(kNext), lap(2, 1), lap(1, 1), lap(2, 2, 29500)}},
    });
}

// A lap or a status change that stalls keeps its place before a race change
// posted after it: it is stored in the event and on the track it arrived in.
TEST_F(StallScenarios, AMessageThatStallsComesBeforeTheRaceChangePostedAfterIt) {
    const std::vector<Json> running = {event_start(kEvent), lap(1, 1)};
    const Json close = status_change(kEvent + 60'000, {{"event_id", kEvent}, {"old", "running"}});
    const Json started =
        status_change(kEvent + 1'000, {{"event_id", kEvent}, {"old", "prepare_for_start"}, {"new", "running"}});
    run_all({
        {"a lap, then the next event", "best_records", running, lap(1, 2, 29500),
         {event_start(kNext, "race", kTrackTwo), lap(1, 1, 31000), lap(2, 1)}},
        {"a lap, then a track switch", "best_records", running, lap(1, 2, 29500),
         {set_active_track(kTrackTwo), lap(1, 3, 31000)}},
        {"a close, then the next event", "event_state_history", running, close,
         {event_start(kNext), lap(1, 1), lap(1, 2, 29500)}},
        {"a status change, then the next event", "event_state_history", {event_start(kEvent)}, started,
         {event_start(kNext), lap(1, 1)}},
    });
}

// A lap every 50 ms while another user holds what every lap needs, for
// longer than the statement limit: each lap is stored once, in its event,
// pushed in arrival order, and every POST is answered within the deadline.
class SteadyLaps : public StallTest {
protected:
    static constexpr std::int16_t kLaps = 80;  // 4 s
    static constexpr auto kBlocked = 3s;

    std::vector<Json> laps() const {
        std::vector<Json> out;
        for (std::int16_t n = 1; n <= kLaps; ++n) out.push_back(lap(1, n, 30000 - 10 * n));
        return out;
    }

    // Posts the laps 50 ms apart; `unblock` comes kBlocked after `block`.
    void post_through(std::chrono::milliseconds limit, const std::function<void()>& block,
                      const std::function<void()>& unblock) {
        const Race plain = uninterrupted({event_start(kEvent)}, laps());

        reset();
        send(event_start(kEvent));
        limit_statements(limit);
        block();
        std::thread later([&] {
            std::this_thread::sleep_for(kBlocked);
            unblock();
        });
        begin_recording();
        std::vector<std::future<std::chrono::milliseconds>> answers;
        for (const auto& m : laps()) {
            answers.push_back(post_queued(m));
            std::this_thread::sleep_for(50ms);
        }
        later.join();
        wait_until_queue_empty();
        const Race held = race(end_recording());

        expect_answered_in_time(answers);
        EXPECT_EQ(sql("SELECT count(*), count(DISTINCT lap) FROM laps WHERE event_id = " + std::to_string(kEvent)),
                  (Rows{{std::to_string(kLaps), std::to_string(kLaps)}}));
        // Laps posted once the queue was empty again are not counted.
        expect_same(held, plain, std::nullopt);
    }
};

TEST_F(SteadyLaps, ThroughALockedTable) {
    // The statement limit is past the answer deadline: the first lap is
    // answered at the deadline, before it is held.
    post_through(2500ms, [&] { other_session("BEGIN; LOCK TABLE best_records IN ACCESS EXCLUSIVE MODE"); },
                 [&] { other_session("ROLLBACK"); });
}

TEST_F(SteadyLaps, WhileOtherUsersHoldEveryConnection) {
    namespace pg = platform::pg;
    pg::PoolOptions options;
    options.max_connections = 2;
    options.acquire_timeout = 300ms;
    auto pool = run([&]() -> asio::awaitable<pg::Result<pg::PoolHandle>> {
        co_return co_await pg::Pool::open(co_await asio::this_coro::executor, test_support::database_uri(database_),
                                          options);
    });
    ASSERT_TRUE(pool) << pool.error().message;
    std::vector<pg::Lease> taken;
    auto take_all = [&] {
        state_->db = *pool;
        renew_intake();
        for (std::size_t i = 0; i < options.max_connections; ++i) {
            auto lease = run([&]() -> asio::awaitable<pg::Result<pg::Lease>> { co_return co_await (*pool)->acquire(); });
            ASSERT_TRUE(lease) << lease.error().message;
            taken.push_back(std::move(*lease));
        }
    };
    post_through(5000ms, take_all, [&] { taken.clear(); });
}

// The lap's first attempt was cut off while its insert waited on the key,
// and that insert commits while the next attempt's insert waits on the same
// key: the lap is taken as stored, as an uninterrupted run stores it.
TEST_F(StallTest, ALapCommittedByItsEarlierAttemptWhileTheNextWaitsIsTakenAsStored) {
    const Race plain = uninterrupted({event_start(kEvent), lap(1, 1)}, {lap(1, 2, 29500)});

    reset();
    send(event_start(kEvent));
    send(lap(1, 1));
    // The earlier attempt's insert, not yet committed.
    other_session(fmt::format("BEGIN; INSERT INTO laps (event_id, lap, driver_id, sector_times, total_time) "
                              "VALUES ({}, 2, 1, '{{9833,9833,9834}}', 29500)",
                              kEvent));
    begin_recording();
    auto answer = post_queued(lap(1, 2, 29500));
    answer.wait();  // its own insert waits on that row until the statement limit: held
    wait_for_lock_wait("ON CONFLICT");
    other_session("COMMIT");
    wait_until_queue_empty();
    const Race held = race(end_recording());

    EXPECT_EQ(held.tables, plain.tables);
    EXPECT_EQ(held.pushes, plain.pushes);
    EXPECT_EQ(held.lines, (std::vector<std::string>{kHeldLine}));
}

// A message that meets the unavailable database is answered then, long
// before its deadline, and so is a message posted behind it at once; both
// are stored once the lock is gone.
TEST_F(StallTest, AMessageThatMeetsTheUnavailableDatabaseIsAnsweredThenAndSoIsTheOneBehindIt) {
    send(event_start(kEvent));
    stall("laps", 300ms);
    begin_recording();
    auto first = post_queued(lap(1, 1));
    auto behind = post_queued(lap(1, 2, 29500));
    // Held once the lap's insert reaches the statement limit: the answer
    // deadline is 2 s.
    EXPECT_LT(first.get(), 1200ms);
    EXPECT_LT(behind.get(), 1200ms);
    unstall();
    wait_until_queue_empty();
    const Outcome out = end_recording();
    EXPECT_EQ(out.lines, (std::vector<std::string>{kHeldLine}));
    EXPECT_EQ(out.output, (std::vector<std::string>{held_and_handled(2)}));
    EXPECT_EQ(sql("SELECT lap FROM laps ORDER BY lap"), (Rows{{"1"}, {"2"}}));
}

// The stop line names what a stop loses as far as it is known: messages held
// while the database is unavailable, or answered by the deadline while it is
// slow ("answered, not yet stored"), nothing for a message not yet answered,
// and a lap queued behind an event start by that start, not by the event
// running now.
TEST_F(StallTest, TheStopLineNamesWhatItKnows) {
    const std::string e = std::to_string(kEvent);
    const std::string in_hand = "; the first was being stored and may have been";
    send(event_start(kEvent));
    struct Case {
        const char* name;
        const char* table;
        std::chrono::milliseconds limit;
        std::vector<Json> messages;
        std::string line;
        bool maybe_in_hand;  // the first may be in its next attempt when asked, or between two
    };
    const Case cases[] = {
        {"held", "laps", 200ms, {lap(1, 1), lap(1, 2, 29500)},
         fmt::format("Stopping with 2 race messages held, lost, from (lap lost: event {0}, driver 1, lap 1, lap time "
                     "30000 ms) to (lap lost: event {0}, driver 1, lap 2, lap time 29500 ms)",
                     e),
         true},
        {"answered by the deadline while a statement waits", "laps", 30s, {lap(2, 1), lap(2, 2, 29500)},
         fmt::format("Stopping with 2 race messages answered, not yet stored, lost, from (lap lost: event {0}, driver "
                     "2, lap 1, lap time 30000 ms) to (lap lost: event {0}, driver 2, lap 2, lap time 29500 ms)",
                     e) + in_hand,
         false},
        {"held across an event start", "events", 200ms, {event_start(kNext), lap(3, 1)},
         fmt::format("Stopping with 2 race messages held, lost, from (event.start of event {0}) to (lap lost: behind "
                     "event.start of event {0}, driver 3, lap 1, lap time 30000 ms)",
                     kNext),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stall(c.table, c.limit);
        begin_recording();
        std::vector<std::future<std::chrono::milliseconds>> answers;
        for (const auto& m : c.messages) {
            answers.push_back(post_queued(m));
            // Queued, not yet answered: its POST has no 200, so nothing is lost.
            if (answers.size() == 1 && c.limit > kLatestAnswer) {
                EXPECT_EQ(state_->intake->lost_on_stop(), std::nullopt);
            }
        }
        for (auto& a : answers) a.wait();
        const auto line = state_->intake->lost_on_stop();
        ASSERT_TRUE(line);
        if (c.maybe_in_hand) {
            EXPECT_TRUE(*line == c.line || *line == c.line + in_hand) << *line;
        } else {
            EXPECT_EQ(*line, c.line);
        }
        unstall();
        wait_until_queue_empty();
        (void)end_recording();
        EXPECT_EQ(state_->intake->lost_on_stop(), std::nullopt);
    }
}

// While the database stays away the operator hears, at most once an
// interval, how much is held, for how long, and why.
TEST_F(StallTest, ALongHoldIsReportedWhileItLasts) {
    use_intake_limits(QueueLimits{.report_every = 400ms});
    send(event_start(kEvent));
    stall("laps", 100ms);
    begin_recording();
    post_queued(lap(1, 1)).get();
    post_queued(lap(1, 2, 29500)).get();
    const auto from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1500ms);
    unstall();
    wait_until_queue_empty();
    const auto lasted = std::chrono::steady_clock::now() - from;
    const Outcome out = end_recording();

    const std::regex report(
        R"(\[WARNING\] Still holding 2 race messages while the database is unavailable: the oldest arrived \d+ s ago; )"
        R"(last: canceling statement due to statement timeout)");
    long reports = 0;
    for (const auto& line : out.lines) {
        if (!line.starts_with("[WARNING] Still holding")) continue;
        ++reports;
        EXPECT_TRUE(std::regex_match(line, report)) << line;
    }
    EXPECT_GE(reports, 1);
    EXPECT_LE(reports, lasted / 400ms + 1);
    EXPECT_EQ(sql("SELECT lap FROM laps ORDER BY lap"), (Rows{{"1"}, {"2"}}));
}

// A message whose handling throws is dropped with one line naming it and its
// POST answered; the consumer goes on with the next, in order.
std::vector<int> handled_laps;  // emptied by each test that uses it
boost::asio::awaitable<Handled> stalled_then_lap_two_throws(tolvane_backend::AppState&, const Wrapper& message,
                                                           Attempt& attempt) {
    const int lap = message.event.lap_update()->lap_data.lap;
    if (!attempt.again) {
        attempt.unavailable_reason = "stalled";
        co_return Handled::Unavailable;
    }
    if (lap == 2) throw std::runtime_error("no row for it");
    handled_laps.push_back(lap);
    co_return Handled::Done;
}

TEST_F(StallTest, AMessageThatThrowsIsDroppedWithALineAndTheNextIsHandled) {
    handled_laps.clear();
    state_->intake = std::make_shared<IntakeQueue>(*state_, &stalled_then_lap_two_throws);
    begin_recording();
    std::vector<std::future<std::chrono::milliseconds>> answers;
    for (std::int16_t n = 1; n <= 3; ++n) answers.push_back(post_queued(lap(1, n)));
    for (auto& a : answers) EXPECT_EQ(a.wait_for(10s), std::future_status::ready);
    wait_until_queue_empty();
    const Outcome out = end_recording();
    EXPECT_EQ(handled_laps, (std::vector<int>{1, 3}));
    EXPECT_EQ(out.lines, (std::vector<std::string>{
                             kHeldLine, "[ERROR] Handling a race message failed (no row for it), dropped: lap lost: "
                                        "event 0, driver 1, lap 2, lap time 30000 ms"}));
    EXPECT_EQ(out.output, (std::vector<std::string>{held_and_handled(2)}));
}

}  // namespace
}  // namespace intake_test
