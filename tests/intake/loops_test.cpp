// The intake on event loops like the server's: the consumer starts on the loop
// of the request that finds the queue idle, wherever that is, and every
// listener, whatever its loop, hears the pushes in arrival order.
#include "tests/intake/fixture.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <regex>

#include "src/api/data_interface/intake_queue.h"

namespace intake_test {
namespace {

using namespace std::chrono_literals;
using tolvane_backend::api::data_interface::Attempt;
using tolvane_backend::api::data_interface::Handled;
using tolvane_backend::api::data_interface::IntakeQueue;
using tolvane_backend::api::data_interface::Wrapper;

constexpr std::int64_t kEvent = 1773511500000;
// Far beyond any answer of a working intake: past it the loop is taken as stuck.
constexpr auto kAnswerBy = 10s;

Json lap(std::int16_t driver, std::int16_t number) {
    const std::int32_t laptime = 30000 - 10 * number;
    return lap_update({.driver = driver,
                       .car = static_cast<std::int16_t>(10 * driver),
                       .lap = number,
                       .laptime = laptime,
                       .sectors = {10000, 10000, laptime - 20000}});
}

class LoopsTest : public IntakeTest {
protected:
    // The POST is answered by the deadline, else the loops are given up.
    void expect_answered(std::future<platform::http::Response>& answer, const std::string& what) {
        if (answer.wait_for(kAnswerBy) != std::future_status::ready) {
            abandon_loops();
            FAIL() << what << ": not answered within " << kAnswerBy.count() << " s, its loop is stuck";
        }
        EXPECT_EQ(answer.get().status, 200u) << what;
    }
};

// A server's first race message, from whichever loop its connection is on, is
// handled and answered; so is the next, from a connection on another loop.
TEST_F(LoopsTest, TheFirstMessageOnAnyLoopIsAnsweredAndSoIsTheNextOnAnother) {
    for (unsigned first = 0; first < kLoops; ++first) {
        SCOPED_TRACE(fmt::format("first message on loop {}", first));
        sql("TRUNCATE best_records, laps, driver_car, event_state_history, events, drivers, cars");
        renew_intake();  // as a server that has just started
        auto start = post_now(event_start(kEvent + first), loop(first));
        expect_answered(start, "the first message");
        if (HasFatalFailure()) return;
        auto next = post_now(lap(1, 1), loop((first + 1) % kLoops));
        expect_answered(next, "the next message");
        if (HasFatalFailure()) return;
        EXPECT_EQ(sql("SELECT event_id, lap FROM laps"), (Rows{{std::to_string(kEvent + first), "1"}}));
    }
}

// Laps of several drivers, posted in turn from connections on every loop:
// some while the consumer is busy (they join its queue), some once the queue
// is idle again (a new consumer starts on their own loop). Every listener, on
// every loop, hears the same pushes in arrival order, as laps posted one by
// one from a single connection give them.
TEST_F(LoopsTest, PushesOfLapsPostedFromEveryLoopReachEveryListenerInArrivalOrder) {
    std::vector<Json> laps;
    for (std::int16_t n = 1; n <= 12; ++n) {
        for (std::int16_t driver = 1; driver <= 3; ++driver) laps.push_back(lap(driver, n));
    }

    send(event_start(kEvent));
    begin_recording();
    for (const auto& m : laps) post_now(m, loop(0)).get();
    const Outcome one_by_one = end_recording();
    ASSERT_TRUE(one_by_one.lines.empty()) << one_by_one.lines.front();

    sql("TRUNCATE best_records, laps, driver_car, event_state_history, events, drivers, cars");
    send(event_start(kEvent));
    begin_recording();
    std::vector<std::future<std::chrono::milliseconds>> answers;
    for (std::size_t i = 0; i < laps.size(); ++i) {
        answers.push_back(post_queued(laps[i]));  // from the next loop
        if (i % 4 == 3) answers.back().wait();    // the queue runs dry now and then
    }
    for (auto& a : answers) a.wait();
    wait_until_queue_empty();
    const Outcome spread = end_recording();  // every listener compared with the first

    EXPECT_TRUE(spread.lines.empty()) << spread.lines.front();
    EXPECT_EQ(spread.pushes, one_by_one.pushes);
    std::vector<std::int64_t> lap_order;
    for (const auto& p : spread.pushes) {
        if (p.event == "new_lap") lap_order.push_back(p.payload.at("lap").get<std::int64_t>() * 10 +
                                                      p.payload.at("driver_id").get<std::int64_t>());
    }
    EXPECT_TRUE(std::is_sorted(lap_order.begin(), lap_order.end()));
    EXPECT_EQ(lap_order.size(), laps.size());
}

// Anything that ends the consumer outside its guard on one message is written
// and the queue is taken up again: the message is handled once more, and the
// one behind it after it. Naming an exception whose what() is null throws
// from within the guard's own catch, which ends the consumer.
struct NullText : std::exception {
    const char* what() const noexcept override { return nullptr; }
};

std::mutex handled_mutex;
std::vector<int> handled;  // emptied by the test that uses it
int calls = 0;

boost::asio::awaitable<Handled> first_call_ends_the_consumer(tolvane_backend::AppState&, const Wrapper& message,
                                                             Attempt&) {
    std::lock_guard lock(handled_mutex);
    if (calls++ == 0) throw NullText();
    handled.push_back(message.event.lap_update()->lap_data.lap);
    co_return Handled::Done;
}

TEST_F(LoopsTest, AConsumerEndedByAnExceptionIsStartedAgainAndHandlesTheNext) {
    handled.clear();
    calls = 0;
    state_->intake = std::make_shared<IntakeQueue>(*state_, &first_call_ends_the_consumer);
    begin_recording();
    std::vector<std::future<std::chrono::milliseconds>> answers;
    for (std::int16_t n = 1; n <= 2; ++n) answers.push_back(post_queued(lap(1, n)));  // lap 1 arrives first
    for (auto& a : answers) ASSERT_EQ(a.wait_for(kAnswerBy), std::future_status::ready);
    wait_until_queue_empty();
    const Outcome out = end_recording();

    {
        std::lock_guard lock(handled_mutex);
        EXPECT_EQ(handled, (std::vector<int>{1, 2}));
    }
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(out.lines[0],
                                 std::regex(R"(\[ERROR\] The race message queue stopped \(.+\); taken up again)")))
        << out.lines[0];
}

}  // namespace
}  // namespace intake_test
