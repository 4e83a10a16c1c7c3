// A running intake for tests: a fresh database with the full schema, the
// shared state on event loops like the server's (one thread each), a
// live-channel client on every loop that records every push, and the
// diagnostic lines each message writes. Messages are posted from the loops in
// turn, as the server spreads its connections.
#pragma once

#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/common/runtime.h"
#include "src/api/data_interface/post.h"
#include "src/app_state.h"
#include "tests/support/test_db.h"

namespace intake_test {

namespace asio = boost::asio;
using Json = nlohmann::ordered_json;
using Rows = std::vector<std::vector<std::string>>;

// One push seen by a live-channel client.
struct Push {
    std::string event;
    Json payload;

    bool operator==(const Push&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Push& p);

// What handling one message left behind.
struct Outcome {
    std::vector<Push> pushes;
    std::vector<std::string> lines;   // standard error, split into lines
    std::vector<std::string> output;  // standard output, split into lines
};

class LiveClient;

class IntakeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Posts one message (its JSON text, read by the data interface's reader)
    // and waits for the handler; answers what it pushed and wrote.
    Outcome send(const Json& message);
    // Posts several messages at once; their pushes and lines are returned mixed.
    // Every listener must have seen the same pushes in the same order.
    Outcome send_all(const std::vector<Json>& messages);

    // Runs `meanwhile`, then waits until the intake's queue is empty (at
    // most 30 s); answers what was pushed and written meanwhile.
    Outcome settle(const std::function<void()>& meanwhile = {});

    // For messages that overlap: recording starts, messages are posted without
    // waiting for their answers, and recording ends with what was pushed and
    // written in between.
    void begin_recording();
    Outcome end_recording();
    std::future<platform::http::Response> post_now(const Json& message);
    // The same from loop `on`, as a connection of that loop posts it.
    std::future<platform::http::Response> post_now(const Json& message, asio::any_io_executor on);
    // Posts one message and waits until the intake has queued it (at most
    // 5 s), so that the next one posted arrives after it; the future gives
    // how long its answer took.
    std::future<std::chrono::milliseconds> post_queued(const Json& message);
    // Waits until the intake's queue is empty (at most 30 s).
    void wait_until_queue_empty();

    // A stalled database: another session holds `table` under an ACCESS
    // EXCLUSIVE lock, and the intake gets a pool whose statements the server
    // ends after `limit`, as in a long maintenance statement. unstall() lets go.
    void stall(std::string_view table, std::chrono::milliseconds limit);
    void unstall();
    // The intake's pool with a statement limit, and no lock; the intake is
    // made anew on it (a queue keeps the pool it was made with).
    void limit_statements(std::chrono::milliseconds limit);
    // The intake made anew on the state as it is now (its pool among it).
    void renew_intake();
    // The intake made anew with `limits`, kept when it is made anew later.
    void use_intake_limits(tolvane_backend::api::data_interface::QueueLimits limits);
    // SQL on another session of the test database, kept open between calls
    // (a lock or a transaction it holds stays until it ends them).
    Rows other_session(std::string_view statements);
    // Waits (at most 10 s) until a statement of the test database whose text
    // holds `text` waits on a lock.
    void wait_for_lock_wait(std::string_view text = "");

    // Event loop `i` (of kLoops), each run by one thread.
    static constexpr unsigned kLoops = 4;
    asio::any_io_executor loop(unsigned i) { return runtime_->executor(i); }
    // The loops in turn.
    asio::any_io_executor next_loop() { return runtime_->next_executor(); }
    // For a test that finds a loop stuck: the loops are left to the end of
    // the process, so that the test fails by its deadline rather than hang
    // in TearDown waiting for them.
    void abandon_loops();

    // SQL on the test database, rows as text ("<null>" for NULL).
    Rows sql(std::string_view statement) const;

    // Runs a coroutine on the first loop and waits for it.
    template <class F>
    auto run(F make) {
        return asio::co_spawn(loop(0), make(), asio::use_future).get();
    }

    tolvane_db::entity::events::Model current_event() const { return state_->current_event_copy(); }
    tolvane_backend::shared_types::CompactEventState event_state() const { return state_->event_state_copy(); }
    std::int16_t current_track() const { return state_->current_track->load(); }

    std::string database_;
    std::unique_ptr<tolvane_backend::AppState> state_;

private:
    std::unique_ptr<test_support::Session> other_;
    std::unique_ptr<platform::Runtime> runtime_;
    tolvane_backend::api::data_interface::QueueLimits intake_limits_;
    std::vector<std::shared_ptr<LiveClient>> clients_;  // one on each loop
};

// Messages as the race software posts them.
Json event_start(std::int64_t event_id, std::string type = "race", Json track = Json{{"id", 1}, {"name", "Home"}});
Json status_change(std::int64_t time, Json data);
Json set_active_track(Json track);

struct LapInput {
    std::int16_t driver = 1;
    std::int16_t car = 10;
    std::optional<std::int16_t> speed = 8;
    std::int16_t lap = 1;
    std::int32_t laptime = 30000;
    std::vector<std::optional<std::int32_t>> sectors = {10000, 10000, 10000};
    std::string car_name = "";     // "Car {car}" when empty
    std::string driver_name = "";  // "Driver {driver}" when empty
    Json driver_extra = Json::object();  // further driver_data members
};
Json lap_update(const LapInput& lap);

}  // namespace intake_test
