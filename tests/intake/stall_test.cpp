// A database that stalls while the race goes on: a table held under a lock, or
// a row another session has not committed yet. A message that meets the
// stall is held and handled again later, on the race it arrived in; messages
// that arrive meanwhile are handled at once. After the stall the tables, the
// race state and the pushes are those of an uninterrupted run of the same
// messages in arrival order.
#include "tests/intake/fixture.h"

#include <algorithm>
#include <regex>
#include <stdexcept>

#include <fmt/format.h>

#include "src/api/data_interface/held.h"

namespace intake_test {
namespace {

using namespace std::chrono_literals;
using tolvane_backend::api::data_interface::Attempt;
using tolvane_backend::api::data_interface::Handled;
using tolvane_backend::api::data_interface::HeldLimits;
using tolvane_backend::api::data_interface::HeldMessages;
using tolvane_backend::api::data_interface::Wrapper;

constexpr std::int64_t kEvent = 1773511500000;  // E
constexpr std::int64_t kNext = 1773515100000;   // S, an hour later
// Long enough for the messages posted while a statement waits to be done with.
constexpr auto kLimit = 1500ms;

const Json kTrackTwo = {{"id", 2}, {"name", "Two"}};
const Json kLap2 = lap_update({.driver = 1, .car = 10, .lap = 2, .laptime = 29500, .sectors = {9500, 10000, 10000}});

std::vector<std::string> sorted(const std::vector<Push>& pushes) {
    std::vector<std::string> out;
    for (const auto& p : pushes) out.push_back(p.event + " " + p.payload.dump());
    std::sort(out.begin(), out.end());
    return out;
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
    };
    Race race(Outcome out) {
        const auto state = event_state();
        return {tables(), fmt::format("event {}, track {}, {} at {}", current_event().id, current_track(), state.state,
                                      state.time),
                std::move(out.pushes), std::move(out.lines)};
    }
};

// Messages posted around one that meets a stalled table.
struct Scenario {
    const char* name;
    const char* table;         // locked while `stalled` is first handled
    std::vector<Json> before;  // handled first, one after the other
    Json stalled;              // waits on the table until the statement limit
    std::vector<Json> window;  // posted while it waits: handled at once
    std::vector<Json> after;   // posted once it is held: they wait behind it
    // A close or status change of an event no longer current by the time it
    // is stored changes nothing of the race that runs: its state is not pushed.
    std::vector<Push> not_pushed;
};

TEST_F(StallTest, AHeldMessageActsOnTheRaceItArrivedIn) {
    const Json lap1 = lap_update({.driver = 1, .car = 10, .lap = 1});
    const std::int64_t closed = kEvent + 60'000;
    const std::int64_t running = kEvent + 1'000;
    const Scenario scenarios[] = {
        {"a lap, and the next event started while it waits",
         "best_records",
         {event_start(kEvent), lap1},
         kLap2,
         {event_start(kNext, "race", kTrackTwo)},
         {lap_update({.driver = 1, .car = 10, .lap = 1, .laptime = 31000, .sectors = {11000, 10000, 10000}}),
          lap_update({.driver = 2, .car = 20, .lap = 1})},
         {}},
        {"a lap, and the track switched while it waits",
         "best_records",
         {event_start(kEvent), lap1},
         kLap2,
         {set_active_track(kTrackTwo)},
         {lap_update({.driver = 1, .car = 10, .lap = 3, .laptime = 31000, .sectors = {11000, 10000, 10000}})},
         {}},
        {"a close, and the next event started while it waits",
         "event_state_history",
         {event_start(kEvent), lap1},
         status_change(closed, {{"event_id", kEvent}, {"old", "running"}}),
         {event_start(kNext)},
         {lap1, kLap2},
         {{"event_state", {{"time", closed}, {"state", "ended"}}}}},
        {"a status change, and the next event started while it waits",
         "event_state_history",
         {event_start(kEvent)},
         status_change(running, {{"event_id", kEvent}, {"old", "prepare_for_start"}, {"new", "running"}}),
         {event_start(kNext)},
         {lap1},
         {{"event_state", {{"time", running}, {"state", "running"}}}}},
    };
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.name);
        reset();
        for (const auto& m : s.before) send(m);
        std::vector<Json> in_order{s.stalled};
        in_order.insert(in_order.end(), s.window.begin(), s.window.end());
        in_order.insert(in_order.end(), s.after.begin(), s.after.end());
        begin_recording();
        for (const auto& m : in_order) post_now(m).get();
        const Race plain = race(end_recording());
        EXPECT_TRUE(plain.lines.empty()) << plain.lines[0];

        reset();
        for (const auto& m : s.before) send(m);
        stall(s.table, kLimit);
        begin_recording();
        auto first = post_now(s.stalled);
        wait_for_lock_wait();
        for (const auto& m : s.window) post_now(m).get();
        first.get();
        EXPECT_EQ(state_->held->size(), 1u);
        for (const auto& m : s.after) post_now(m).get();
        unstall();
        wait_until_nothing_held();
        const Race held = race(end_recording());

        EXPECT_EQ(held.tables, plain.tables);
        EXPECT_EQ(held.state, plain.state);
        std::vector<Push> expected = plain.pushes;
        for (const auto& gone : s.not_pushed) {
            auto at = std::find(expected.begin(), expected.end(), gone);
            ASSERT_NE(at, expected.end()) << gone;
            expected.erase(at);
        }
        EXPECT_EQ(sorted(held.pushes), sorted(expected));
        EXPECT_EQ(held.lines, (std::vector<std::string>{
                                  "[WARNING] The database is unavailable: race messages are held until it answers"}));
    }
}

// The lap's first attempt was cut off while its insert waited on the key,
// and that insert commits while the replay's insert waits on the same key:
// the replay takes the lap as stored, as an uninterrupted run stores it.
TEST_F(StallTest, ALapCommittedByItsEarlierAttemptWhileTheReplayWaitsIsTakenAsStored) {
    const Json lap1 = lap_update({.driver = 1, .car = 10, .lap = 1});
    reset();
    send(event_start(kEvent));
    send(lap1);
    const Outcome plain_out = send(kLap2);
    const Race plain = race(plain_out);

    reset();
    send(event_start(kEvent));
    send(lap1);
    // The earlier attempt's insert, not yet committed.
    other_session(fmt::format("BEGIN; INSERT INTO laps (event_id, lap, driver_id, sector_times, total_time) "
                              "VALUES ({}, 2, 1, '{{9500,10000,10000}}', 29500)",
                              kEvent));
    begin_recording();
    post_now(kLap2).get();  // its own insert waits on that row until the statement limit: held
    wait_for_lock_wait("ON CONFLICT");
    other_session("COMMIT");
    wait_until_nothing_held();
    const Race held = race(end_recording());

    EXPECT_EQ(held.tables, plain.tables);
    EXPECT_EQ(held.pushes, plain.pushes);
    EXPECT_EQ(held.lines, (std::vector<std::string>{
                              "[WARNING] The database is unavailable: race messages are held until it answers"}));
}

// A replay that waits on a stalled table tells the operator, at most once an
// interval, how much is held, for how long, and why.
TEST_F(StallTest, ALongHoldIsReportedWhileItLasts) {
    state_->held = std::make_shared<HeldMessages>(HeldLimits{.report_every = 400ms});
    send(event_start(kEvent));
    stall("laps", 100ms);
    begin_recording();
    post_now(lap_update({.driver = 1, .car = 10, .lap = 1})).get();
    post_now(kLap2).get();
    const auto from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1500ms);
    unstall();
    wait_until_nothing_held();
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

// A message that throws while it is replayed is dropped with one line naming
// it, and the replay goes on with the next.
std::vector<int> replayed;
boost::asio::awaitable<Handled> stalled_then_lap_two_throws(tolvane_backend::AppState&, const Wrapper& message,
                                                           Attempt& attempt) {
    const int lap = message.event.lap_update()->lap_data.lap;
    if (!attempt.again) {
        attempt.unavailable = "stalled";
        co_return Handled::Unavailable;
    }
    if (lap == 2) throw std::runtime_error("no row for it");
    replayed.push_back(lap);
    co_return Handled::Done;
}

TEST_F(StallTest, AMessageThatThrowsInTheReplayIsDroppedWithALineAndTheReplayGoesOn) {
    auto& held = *state_->held;
    auto wrapper = [](int lap) {
        return *tolvane_backend::api::data_interface::read_wrapper(
            lap_update({.driver = 1, .car = 10, .lap = static_cast<std::int16_t>(lap)}).dump());
    };
    begin_recording();
    for (int lap = 1; lap <= 3; ++lap) {
        Wrapper message = wrapper(lap);
        if (auto ticket = held.arrive(*state_, message)) {
            held.hold(*state_, executor(), *ticket, std::move(message), Attempt{}, &stalled_then_lap_two_throws);
        }
    }
    wait_until_nothing_held();
    const Outcome out = end_recording();
    EXPECT_EQ(replayed, (std::vector<int>{1, 3}));
    EXPECT_EQ(out.lines,
              (std::vector<std::string>{
                  "[WARNING] The database is unavailable: race messages are held until it answers",
                  "[ERROR] Handling a held race message failed (no row for it), dropped: lap lost: event 0, driver 1, "
                  "lap 2, lap time 30000 ms"}));
    EXPECT_EQ(out.output, (std::vector<std::string>{"The database answers again: 2 held race messages handled"}));
    // The replay is over: the next message is handled at once.
    Wrapper next = wrapper(4);
    EXPECT_TRUE(held.arrive(*state_, next).has_value());
}

}  // namespace
}  // namespace intake_test
