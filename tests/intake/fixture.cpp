/*
 * Drives the intake end to end against a fresh PostgreSQL database and gathers what messages push
 * and print. The builders at the end make JSON; posting sends it through the data interface's
 * reader and starts the handler on an event loop, while the test thread waits on futures. Emitted
 * packets reach one in-memory listener per loop, and a recording closes by emitting a marker and
 * collecting what arrived ahead of it. The intake keeps the pool it was made with, so changing the
 * pool means making the intake again. Recordings cannot overlap, because each captures both
 * standard streams.
 */
#include "tests/intake/fixture.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sstream>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "src/api/data_interface/intake_queue.h"
#include "src/api/data_interface/messages.h"
#include "platform/socketio/socketio.h"
#include "db/src/schema/sync.h"
#include "tests/support/test_db.h"

namespace intake_test {

namespace http = platform::http;
using namespace std::chrono_literals;

// Lets GoogleTest print a push readably when a comparison fails, for example: new_track 6.
std::ostream& operator<<(std::ostream& os, const Push& p) { return os << p.event << " " << p.payload.dump(); }

// A browser on the live channel, over an in-memory WebSocket: every packet the
// server writes is kept in arrival order.
class LiveClient : public std::enable_shared_from_this<LiveClient> {
public:
    // Called on a loop's thread through FakeWebSocket::write while the test thread may be waiting
    // in until(); the lock and the notification join the two.
    void deliver(std::string text) {
        std::lock_guard lock(mu_);
        received_.push_back(std::move(text));
        cv_.notify_all();
    }
    // Ends the connection from either side: afterwards the fake socket's read() finishes with an
    // error and its write() refuses.
    void close() {
        std::lock_guard lock(mu_);
        closed_ = true;
        cv_.notify_all();
    }
    bool closed() {
        std::lock_guard lock(mu_);
        return closed_;
    }

    // Waits for the first packet that `match` accepts; answers the packets
    // before it (which are dropped from the queue with it).
    template <class Match>
    std::vector<std::string> until(Match match) {
        // Held while packets are matched and moved, and released only inside wait_for, so `match`
        // runs under the lock and must not call back into this client.
        std::unique_lock lock(mu_);
        std::vector<std::string> before;
        for (;;) {
            while (received_.empty()) {
                // The 10 s limit applies to one wait, not to the whole call: it starts afresh
                // whenever the queue is found empty. On timeout the test is marked failed and the
                // packets taken so far are returned.
                if (cv_.wait_for(lock, 10s) == std::cv_status::timeout) {
                    ADD_FAILURE() << "the live channel went quiet";
                    return before;
                }
            }
            std::string packet = std::move(received_.front());
            received_.pop_front();
            if (match(packet)) return before;
            before.push_back(std::move(packet));
        }
    }

    // The pushes that arrived before `marker`, a packet sent through the same
    // channel after them (one that never arrives fails in until()).
    std::vector<Push> take_until(const std::string& marker) {
        std::vector<Push> pushes;
        for (auto& packet : until([&](const std::string& p) { return p == marker; })) {
            // In "42", 4 is the Engine.IO message type and 2 the Socket.IO event type. The rest is
            // a JSON array of name and payload: 42["new_track",6] becomes the push new_track with
            // payload 6.
            if (!packet.starts_with("42")) continue;  // handshake, pings
            auto array = Json::parse(packet.substr(2));
            pushes.push_back({array.at(0).get<std::string>(), array.at(1)});
        }
        return pushes;
    }

private:
    // Guards received_ and closed_, which the loop threads and the test thread both touch.
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::string> received_;
    bool closed_ = false;
};

namespace {

// Suspends the coroutine without blocking its loop's only thread. The error goes into `ec`, so a
// cancelled timer ends the pause instead of throwing.
asio::awaitable<void> pause(asio::any_io_executor ex, std::chrono::milliseconds d) {
    asio::steady_timer timer(ex, d);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// The server's end of a LiveClient: writes land in the client's queue, and reads yield a single
// packet, the join, before waiting for the close.
class FakeWebSocket final : public http::WebSocket {
public:
    FakeWebSocket(std::shared_ptr<LiveClient> client, asio::any_io_executor ex)
        : client_(std::move(client)), ex_(std::move(ex)) {}

    asio::awaitable<platform::Expected<std::string, std::string>> read() override {
        // The first read plays the browser's part of the handshake. Later reads must not return
        // while the client is open, as a result would count as another packet or as the end of the
        // connection.
        if (!joined_) {
            joined_ = true;
            co_return std::string("40");  // join namespace "/"
        }
        while (!client_->closed()) co_await pause(ex_, 5ms);
        // Reached within about 5 ms of close(), the polling step; the error tells the server's
        // read loop that the peer is gone.
        co_return platform::unexpected(std::string("closed"));
    }
    asio::awaitable<platform::Expected<platform::Unit, std::string>> write(std::string_view text) override {
        if (client_->closed()) co_return platform::unexpected(std::string("closed"));
        client_->deliver(std::string(text));
        co_return platform::Unit{};
    }
    void close() override { client_->close(); }
    void set_read_limit(std::size_t) override {}
    asio::any_io_executor get_executor() override { return ex_; }

private:
    std::shared_ptr<LiveClient> client_;
    asio::any_io_executor ex_;
    bool joined_ = false;
};

// Stands in for the HTTP server's side of an upgrade request, so the Socket.IO layer can be
// entered through its ordinary fallback without a network socket.
class UpgradeContext final : public http::FallbackContext {
public:
    UpgradeContext(std::shared_ptr<LiveClient> client, asio::any_io_executor ex)
        : client_(std::move(client)), ex_(std::move(ex)) {
        // Asks for Engine.IO protocol 4 directly over WebSocket, so no long-polling phase comes
        // first.
        request_.path = "/socket.io/";
        request_.query = "EIO=4&transport=websocket";
        request_.target = request_.path + "?" + request_.query;
    }
    http::Request& request() override { return request_; }
    bool is_websocket_upgrade() const override { return true; }
    asio::awaitable<platform::Expected<std::unique_ptr<http::WebSocket>, std::string>> accept_websocket() override {
        // Marks the connection as handed over, which connection_taken() then reports to its
        // caller.
        taken_ = true;
        co_return std::unique_ptr<http::WebSocket>(std::make_unique<FakeWebSocket>(client_, ex_));
    }
    bool connection_taken() const override { return taken_; }

private:
    http::Request request_;
    std::shared_ptr<LiveClient> client_;
    asio::any_io_executor ex_;
    bool taken_ = false;
};

// Empty text gives no lines and a final newline adds none, so a test can check for silence with
// empty(). Blank lines in between are kept.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

// The order matters: run() needs started loops, the schema needs the pool, and the state needs
// both the pool and the Socket.IO layer. A failed ASSERT returns early, so TearDown must cope with
// members that were not set.
void IntakeTest::SetUp() {
    runtime_ = std::make_unique<platform::Runtime>(kLoops);
    runtime_->start();

    database_ = test_support::create_database("intake");
    auto pool = run([&]() -> asio::awaitable<platform::pg::Result<platform::pg::PoolHandle>> {
        platform::pg::PoolOptions options;
        options.max_connections = 32;
        co_return co_await platform::pg::Pool::open(loop(0), test_support::database_uri(database_), options);
    });
    ASSERT_TRUE(pool) << pool.error().message;
    auto schema = run([&]() { return tolvane_db::sync_schema(**pool, "tolvane_db::*"); });
    ASSERT_TRUE(schema) << schema.error().message;
    // Track 1 matches the current track given to the state below; its three sectors fit the three
    // sector times a default lap carries.
    sql("INSERT INTO tracks (id, name, sectors) VALUES (1, 'Home', 3);"
        "INSERT INTO seasons (title, start_date) VALUES ('Season', 0)");

    platform::socketio::Options options;
    options.ping_interval = 1h;  // no heartbeat during a test
    auto layer = platform::socketio::create(runtime_->executors(), options);
    // A listener on every loop: its session lives on the loop that opened it.
    for (unsigned i = 0; i < kLoops; ++i) {
        auto client = std::make_shared<LiveClient>();
        UpgradeContext context(client, loop(i));
        // get() blocks until the fallback has finished, so `context`, local to this pass, outlives
        // the coroutine using it. Status 101 is the HTTP answer to a successful upgrade.
        auto answer = asio::co_spawn(loop(i), layer.fallback(context), asio::use_future).get();
        ASSERT_TRUE(answer && answer->status == 101);
        // Waits for the server's reply to the join, discarding the handshake before it. A push
        // emitted before that could miss this listener.
        client->until([](const std::string& p) { return p.starts_with("40"); });  // joined
        clients_.push_back(std::move(client));
    }

    // Stands for no current event: id 0 is also what the tests expect to find after a close.
    tolvane_db::entity::events::Model placeholder{0, "", "", 1, std::nullopt, std::nullopt};
    state_ = std::make_unique<tolvane_backend::AppState>(
        std::int16_t{1}, placeholder, tolvane_backend::shared_types::CompactEventState{0, "ended"}, *pool,
        tolvane_backend::socketio::SocketInterface{layer.io});
}

// After release() the pointer is null, so TearDown skips the join that would hang on a stuck loop.
// loop(), next_loop() and run() cannot be used after this.
void IntakeTest::abandon_loops() {
    runtime_->stop();
    (void)runtime_.release();  // its threads end with the process
}

// Closing the clients lets their pending reads end while the loops still run. The state goes
// before the runtime, and the threads are joined before the runtime is destroyed.
void IntakeTest::TearDown() {
    other_.reset();
    for (auto& client : clients_) client->close();
    state_.reset();
    if (runtime_) {
        runtime_->stop();
        runtime_->join();
        runtime_.reset();
    }
    // Issued from the "postgres" database because PostgreSQL cannot drop the one a session is
    // connected to; FORCE ends sessions still open on it. The name is empty if SetUp stopped
    // before creating it.
    if (!database_.empty()) test_support::sql("postgres", fmt::format("DROP DATABASE IF EXISTS \"{}\" WITH (FORCE)", database_));
}

Outcome IntakeTest::send(const Json& message) { return send_all({message}); }

Outcome IntakeTest::send_all(const std::vector<Json>& messages) {
    begin_recording();
    std::vector<std::future<platform::http::Response>> answers;
    // All messages are started before the first answer is awaited, so their handlers can overlap
    // on different loops.
    for (const auto& m : messages) answers.push_back(post_now(m));
    for (auto& a : answers) {
        auto response = a.get();
        EXPECT_EQ(response.status, 200u);
        EXPECT_EQ(response.body, "");
    }
    return end_recording();
}

std::future<platform::http::Response> IntakeTest::post_now(const Json& message) {
    // Each from the next loop, as the server spreads its connections.
    return post_now(message, next_loop());
}

std::future<platform::http::Response> IntakeTest::post_now(const Json& message, asio::any_io_executor on) {
    // Goes through JSON text rather than building the wrapper directly, so the reader is exercised
    // as well.
    auto read = tolvane_backend::api::data_interface::read_wrapper(message.dump());
    if (!read) {
        ADD_FAILURE() << "the reader refused " << message.dump() << ": " << read.error().message;
        // The test has already been marked failed; a ready answer keeps a caller's get() from
        // blocking or throwing.
        std::promise<platform::http::Response> refused;
        refused.set_value(platform::http::Response::empty(200));
        return refused.get_future();
    }
    return asio::co_spawn(std::move(on), tolvane_backend::api::data_interface::post(*state_, std::move(*read)),
                          asio::use_future);
}

namespace {

// Takes both arguments by value so that they live in the coroutine frame, whatever the caller does
// after spawning it. The clock starts once the coroutine runs, so time spent waiting for the loop
// is not counted.
asio::awaitable<std::chrono::milliseconds> timed_post(tolvane_backend::AppState state,
                                                      tolvane_backend::api::data_interface::Wrapper message) {
    const auto from = std::chrono::steady_clock::now();
    const auto response = co_await tolvane_backend::api::data_interface::post(state, std::move(message));
    EXPECT_EQ(response.status, 200u);
    co_return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from);
}

}  // namespace

std::future<std::chrono::milliseconds> IntakeTest::post_queued(const Json& message) {
    auto read = tolvane_backend::api::data_interface::read_wrapper(message.dump());
    if (!read) {
        ADD_FAILURE() << "the reader refused " << message.dump() << ": " << read.error().message;
        std::promise<std::chrono::milliseconds> refused;
        refused.set_value({});
        return refused.get_future();
    }
    // Must be read before spawning. If the count went from 4 to 5 first, the wait below would look
    // for a sixth arrival and run its full 5 s.
    const auto before = state_->intake->arrivals();
    auto answer = asio::co_spawn(next_loop(), timed_post(*state_, std::move(*read)), asio::use_future);
    const auto until = std::chrono::steady_clock::now() + 5s;
    // Watches arrivals rather than size(), since a message handled quickly could enter and leave
    // the queue between two looks.
    while (state_->intake->arrivals() == before && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_GT(state_->intake->arrivals(), before) << "not queued within 5 s: " << message.dump();
    return answer;
}

// GoogleTest allows one capture per stream at a time, so each call needs its end_recording(), and
// send() or settle() cannot be used in between.
void IntakeTest::begin_recording() {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
}

Outcome IntakeTest::end_recording() {
    Outcome out;
    // The captures end before the marker is emitted, so whatever is printed later is not part of
    // this outcome.
    out.lines = split_lines(testing::internal::GetCapturedStderr());
    out.output = split_lines(testing::internal::GetCapturedStdout());
    // One marker after everything pushed so far; every listener has what came before it.
    static int markers = 0;
    // The counter is static and grows across tests, so a marker never repeats within the process.
    // The third is emitted as 3 and awaited as the packet 42["intake_test_marker",3].
    const std::string marker = std::to_string(++markers);
    state_->socket.io.emit("intake_test_marker", marker);
    const std::string expected = fmt::format("42[\"intake_test_marker\",{}]", marker);
    // The first listener's pushes become the result; the others are compared with it, order
    // included. Each take_until() also empties its queue up to the marker, leaving the next
    // recording a fresh start.
    out.pushes = clients_.front()->take_until(expected);
    for (unsigned i = 1; i < clients_.size(); ++i) {
        EXPECT_EQ(clients_[i]->take_until(expected), out.pushes) << "the listener on loop " << i;
    }
    return out;
}

void IntakeTest::wait_until_queue_empty() {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (state_->intake->size() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    // The consumer's closing line follows its last message.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(state_->intake->size(), 0u) << "messages still queued after 30 s";
}

// Recording starts before `meanwhile` runs, so what a released lock sets off at once is included.
// The check is needed because calling an empty std::function throws.
Outcome IntakeTest::settle(const std::function<void()>& meanwhile) {
    begin_recording();
    if (meanwhile) meanwhile();
    wait_until_queue_empty();
    return end_recording();
}

void IntakeTest::renew_intake() {
    state_->intake = tolvane_backend::api::data_interface::make_intake(*state_, intake_limits_);
}

void IntakeTest::use_intake_limits(tolvane_backend::api::data_interface::QueueLimits limits) {
    // Stored as well as applied, so a later stall() or limit_statements(), which makes the intake
    // anew, keeps the same bound.
    intake_limits_ = limits;
    renew_intake();
}

void IntakeTest::limit_statements(std::chrono::milliseconds limit) {
    namespace pg = platform::pg;
    pg::PoolOptions options;
    options.max_connections = 32;
    // A statement that runs longer, waiting for a lock included, is ended with an error; this is
    // how a locked table comes to look like an unavailable database.
    options.limits.statement = limit;
    auto pool = run([&]() -> asio::awaitable<pg::Result<pg::PoolHandle>> {
        co_return co_await pg::Pool::open(co_await asio::this_coro::executor, test_support::database_uri(database_),
                                          options);
    });
    ASSERT_TRUE(pool) << pool.error().message;
    // The pool must be replaced first, because renew_intake() builds the queue from the state as
    // it stands.
    state_->db = *pool;
    renew_intake();
}

Rows IntakeTest::other_session(std::string_view statements) {
    // Opened on first use and then kept, so a transaction begun in one call is still open in the
    // next; stall() and unstall() depend on that.
    if (!other_) other_ = std::make_unique<test_support::Session>(database_);
    return other_->sql(statements);
}

void IntakeTest::stall(std::string_view table, std::chrono::milliseconds limit) {
    // Done before locking, so the new pool and intake are ready when the table becomes blocked.
    limit_statements(limit);
    // The transaction is left open on purpose, since a table lock lasts until its transaction
    // ends. ACCESS EXCLUSIVE conflicts with every other lock mode, so even a plain SELECT on the
    // table waits.
    other_session(fmt::format("BEGIN; LOCK TABLE {} IN ACCESS EXCLUSIVE MODE", table));
}

// Ending the transaction frees the table. The pool with its statement limit stays in use until it
// is replaced.
void IntakeTest::unstall() { other_session("ROLLBACK"); }

void IntakeTest::wait_for_lock_wait(std::string_view text) {
    // Looks for sessions PostgreSQL reports as waiting on a lock. The query runs from the
    // "postgres" database, so the datname condition keeps it from counting itself.
    const std::string query = fmt::format(
        "SELECT count(*) FROM pg_stat_activity WHERE datname = '{}' AND wait_event_type = 'Lock' "
        "AND strpos(query, '{}') > 0",
        database_, text);
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
        // Rows come back as text, so a count of none is the string "0"; anything else means a
        // waiter was found.
        if (test_support::sql("postgres", query) != Rows{{"0"}}) return;
        std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "no statement waits on a lock";
}

Rows IntakeTest::sql(std::string_view statement) const { return test_support::sql(database_, statement); }

Json event_start(std::int64_t event_id, std::string type, Json track) {
    // The one number serves as both the message time and the event id, so tests can predict the id
    // of the current event.
    return Json{{"time", event_id},
                {"event_type", "event.start"},
                {"event_data", {{"type", std::move(type)}, {"track", std::move(track)}, {"event_id", event_id}}}};
}

Json status_change(std::int64_t time, Json data) {
    return Json{{"time", time}, {"event_type", "event.change_status"}, {"event_data", std::move(data)}};
}

Json set_active_track(Json track) {
    return Json{{"time", 1}, {"event_type", "util.set_active_track"}, {"event_data", std::move(track)}};
}

Json lap_update(const LapInput& lap) {
    // An empty name is filled from the id: car 10 becomes "Car 10", and driver 1 likewise "Driver
    // 1".
    Json car{{"id", lap.car}, {"name", lap.car_name.empty() ? fmt::format("Car {}", lap.car) : lap.car_name}};
    // Without a value the key is left out altogether rather than sent as null.
    if (lap.speed) car["speed"] = *lap.speed;
    Json driver{{"id", lap.driver},
                {"name", lap.driver_name.empty() ? fmt::format("Driver {}", lap.driver) : lap.driver_name}};
    // update() overwrites equal keys, so driver_extra can replace the id or name as well as add
    // members.
    driver.update(lap.driver_extra);
    Json data{{"driver_data", driver}, {"car_data", car}, {"lap", lap.lap}, {"laptime_raw", lap.laptime}};
    // Keys count from 1 and keep their position when a sector is missing: 10000, nothing, 9000
    // gives sector_1_raw and sector_3_raw, with no sector_2_raw.
    for (std::size_t i = 0; i < lap.sectors.size(); ++i) {
        if (lap.sectors[i]) data[fmt::format("sector_{}_raw", i + 1)] = *lap.sectors[i];
    }
    return Json{{"time", 1}, {"event_type", "ui.lap_update"}, {"event_data", std::move(data)}};
}

}  // namespace intake_test
