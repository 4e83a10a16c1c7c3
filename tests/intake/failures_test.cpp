// The intake's answers to failures along the way: every message still gets
// 200, and standard error carries the diagnostic with its exact prefix and form.
#include "tests/intake/fixture.h"

#include <boost/asio/this_coro.hpp>

#include "tests/support/test_db.h"

namespace intake_test {
namespace {

constexpr std::int64_t kEvent = 1773511500000;

class FailuresTest : public IntakeTest {
protected:
    // Makes every INSERT into `table` fail.
    void refuse_inserts(std::string_view table) {
        sql(fmt::format("CREATE FUNCTION refuse_{0}() RETURNS trigger LANGUAGE plpgsql AS "
                        "$$ BEGIN RAISE EXCEPTION 'no {0}'; END $$;"
                        "CREATE TRIGGER refuse BEFORE INSERT ON {0} FOR EACH ROW EXECUTE FUNCTION refuse_{0}()",
                        table));
    }
};

// Which status change does what, with the current event E.
TEST_F(FailuresTest, StatusChangeCases) {
    struct Case {
        const char* what;
        Json data;           // "E" in event_id is replaced by the current event's id
        const char* effect;  // close, transition or practice
        const char* state;   // the state pushed and held
        const char* old_text;
        const char* new_text;
    };
    const Case cases[] = {
        {"old alone closes", {{"old", "running"}}, "close", "ended", "prepare_for_start", "ended"},
        {"old alone with any id closes", {{"old", "suspended"}, {"event_id", 5}}, "close", "ended",
         "prepare_for_start", "ended"},
        {"old and new", {{"old", "starting"}, {"new", "running"}, {"event_id", 5}}, "transition", "running",
         "starting", "running"},
        {"new alone for the current event", {{"new", "restarting"}, {"event_id", "E"}}, "transition", "restarting",
         "<null>", "restarting"},
        {"neither", Json::object(), "transition", "ended", "<null>", "<null>"},
        {"new alone without id", {{"new", "running"}}, "practice", "prepare_for_start", "", ""},
        {"new alone for another event", {{"new", "starting"}, {"event_id", 42}}, "practice", "prepare_for_start", "",
         ""},
    };
    std::int64_t event = kEvent;
    for (const auto& c : cases) {
        event += 3'600'000;
        send(event_start(event));
        Json data = c.data;
        if (data.contains("event_id") && data["event_id"] == "E") data["event_id"] = event;
        const std::int64_t time = event + 500;
        auto out = send(status_change(time, data));
        EXPECT_TRUE(out.lines.empty()) << c.what;
        ASSERT_EQ(out.pushes.size(), 1u) << c.what;
        auto history = sql(fmt::format("SELECT old, new FROM event_state_history WHERE time = {}", time));
        if (std::string_view(c.effect) == "practice") {
            EXPECT_EQ(out.pushes[0].event, "new_event") << c.what;
            EXPECT_EQ(current_event().id, time) << c.what;
            EXPECT_EQ(current_event().type, "free practice") << c.what;
            EXPECT_TRUE(history.empty()) << c.what;
        } else {
            EXPECT_EQ(out.pushes[0], (Push{"event_state", {{"time", time}, {"state", c.state}}})) << c.what;
            EXPECT_EQ(current_event().id, std::string_view(c.effect) == "close" ? 0 : event) << c.what;
            EXPECT_EQ(history, (Rows{{c.old_text, c.new_text}})) << c.what;
        }
        EXPECT_EQ(event_state().state, c.state) << c.what;
    }
}

TEST_F(FailuresTest, LapRoadDiagnostics) {
    send(event_start(kEvent));

    // The car cannot be stored: the lap road ends there.
    refuse_inserts("cars");
    auto out = send(lap_update({.driver = 1, .car = 10}));
    EXPECT_TRUE(out.pushes.empty());
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_TRUE(out.lines[0].starts_with("[ERROR] Error during car processing: Error { sqlstate: \"P0001\", message: \"no cars\""))
        << out.lines[0];
    EXPECT_EQ(sql("SELECT count(*) FROM drivers"), (Rows{{"0"}}));
    sql("DROP TRIGGER refuse ON cars");

    // The driver cannot be stored: the car stays, nothing else happens.
    refuse_inserts("drivers");
    out = send(lap_update({.driver = 1, .car = 10}));
    EXPECT_TRUE(out.pushes.empty());
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_TRUE(out.lines[0].starts_with("[ERROR] Error during driver processing: Error { sqlstate: \"P0001\"")) << out.lines[0];
    EXPECT_EQ(sql("SELECT count(*) FROM cars"), (Rows{{"1"}}));
    sql("DROP TRIGGER refuse ON drivers");

    // No row for the current track: enrolment and driver_car happen, the lap is not stored.
    state_->current_track->store(99);
    out = send(lap_update({.driver = 1, .car = 10}));
    ASSERT_EQ(out.pushes.size(), 1u);
    EXPECT_EQ(out.pushes[0].event, "added_driver");
    EXPECT_EQ(out.lines, (std::vector<std::string>{
                             "[ERROR] Unable to retrieve lap sector count from database, aborting lap insertion!"}));
    EXPECT_EQ(sql("SELECT count(*) FROM driver_car"), (Rows{{"1"}}));
    EXPECT_EQ(sql("SELECT count(*) FROM laps"), (Rows{{"0"}}));
    state_->current_track->store(1);

    // The same lap number twice: the second insert fails with the error's display text.
    send(lap_update({.driver = 1, .car = 10}));
    out = send(lap_update({.driver = 1, .car = 10}));
    EXPECT_TRUE(out.pushes.empty());
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_TRUE(out.lines[0].starts_with("[ERROR] Failed to insert new lap: duplicate key value")) << out.lines[0];
}

// Another session holds laps locked: the lap's insert is ended by the
// statement limit, the lap is reported lost in one "[ERROR] " line, and the
// same pool stores the lap once the lock is gone.
TEST_F(FailuresTest, ALapHeldUpByALockedTableIsGivenUpAtTheStatementLimit) {
    namespace pg = platform::pg;
    using namespace std::chrono_literals;
    const std::string uri = test_support::database_uri(database_);
    pg::PoolOptions options;
    options.limits.statement = 300ms;
    auto pool = run([&]() -> asio::awaitable<pg::Result<pg::PoolHandle>> {
        co_return co_await pg::Pool::open(co_await asio::this_coro::executor, uri, options);
    });
    ASSERT_TRUE(pool) << pool.error().message;
    state_->db = *pool;
    auto locker = run([&]() -> asio::awaitable<pg::Result<std::unique_ptr<pg::Connection>>> {
        co_return co_await pg::Connection::open(co_await asio::this_coro::executor, uri);
    });
    ASSERT_TRUE(locker) << locker.error().message;
    auto locked = run([&]() -> asio::awaitable<pg::Result<pg::QueryResult>> {
        auto begun = co_await (*locker)->query("BEGIN");
        if (!begun) co_return begun;
        co_return co_await (*locker)->query("LOCK TABLE laps IN ACCESS EXCLUSIVE MODE");
    });
    ASSERT_TRUE(locked) << locked.error().message;

    send(event_start(kEvent));
    auto out = send(lap_update({.driver = 1, .car = 10, .lap = 1}));
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_EQ(out.lines[0], "[ERROR] Failed to insert new lap: canceling statement due to statement timeout");
    ASSERT_EQ(out.pushes.size(), 1u);
    EXPECT_EQ(out.pushes[0].event, "added_driver");

    auto released = run([&]() -> asio::awaitable<pg::Result<pg::QueryResult>> {
        co_return co_await (*locker)->query("ROLLBACK");
    });
    ASSERT_TRUE(released) << released.error().message;
    out = send(lap_update({.driver = 1, .car = 10, .lap = 1}));
    EXPECT_TRUE(out.lines.empty()) << out.lines[0];
    ASSERT_GE(out.pushes.size(), 1u);
    EXPECT_EQ(out.pushes[0].event, "new_lap");
    EXPECT_EQ(sql("SELECT lap FROM laps"), (Rows{{"1"}}));
}

TEST_F(FailuresTest, RaceStateDiagnostics) {
    // Season lookup fails: the event is stored without a season.
    sql("ALTER TABLE seasons RENAME TO seasons_elsewhere");
    auto out = send(event_start(kEvent));
    ASSERT_GE(out.lines.size(), 2u);
    EXPECT_EQ(out.lines[0], "[WARNING] Error retrieving season: Error {");
    EXPECT_EQ(out.lines[1].rfind("    sqlstate: \"42P01\",", 0), 0u) << out.lines[1];
    EXPECT_EQ(out.pushes.size(), 1u);
    EXPECT_EQ(sql("SELECT season_id FROM events"), (Rows{{"<null>"}}));

    // The track cannot be stored: no push, no switch.
    refuse_inserts("tracks");
    out = send(set_active_track({{"id", 5}, {"name", "Five"}}));
    EXPECT_TRUE(out.pushes.empty());
    ASSERT_GE(out.lines.size(), 1u);
    EXPECT_EQ(out.lines[0], "[WARNING] Error inserting new track into database: Error {");
    EXPECT_EQ(current_track(), 1);
    EXPECT_EQ(current_event().track_id, 1);

    // The track lookup fails: announced and switched to as if it existed.
    sql("ALTER TABLE tracks RENAME TO tracks_elsewhere");
    out = send(set_active_track({{"id", 6}, {"name", "Six"}}));
    EXPECT_EQ(out.pushes, (std::vector<Push>{{"new_track", 6}}));
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_TRUE(out.lines[0].starts_with("Error finding track entity with id 6: relation \"tracks\" does not exist"))
        << out.lines[0];
    EXPECT_EQ(current_track(), 6);
    EXPECT_EQ(current_event().track_id, 6);

    // A close while no event is current: pushed and held, the history row is refused.
    send(status_change(kEvent + 1, {{"old", "running"}}));
    out = send(status_change(kEvent + 2, {{"old", "running"}}));
    EXPECT_EQ(out.pushes, (std::vector<Push>{{"event_state", {{"time", kEvent + 2}, {"state", "ended"}}}}));
    ASSERT_GE(out.lines.size(), 1u);
    EXPECT_EQ(out.lines[0], "[WARNING] Error inserting event state change into database: Error {");
    EXPECT_EQ(event_state().time, kEvent + 2);
}

}  // namespace
}  // namespace intake_test
