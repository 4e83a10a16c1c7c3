// The intake's answers to failures along the way: every message still gets
// 200, and standard error carries the diagnostic with its exact prefix and form.
#include "tests/intake/fixture.h"

#include <boost/asio/this_coro.hpp>

#include "src/api/data_interface/intake_queue.h"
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
    // Every lost lap's line names it, on the same line.
    const std::string named = fmt::format(" (lap lost: event {}, driver 1, lap 1, lap time 30000 ms)", kEvent);

    // The car cannot be stored: the lap road ends there.
    refuse_inserts("cars");
    auto out = send(lap_update({.driver = 1, .car = 10}));
    EXPECT_TRUE(out.pushes.empty());
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_TRUE(out.lines[0].starts_with("[ERROR] Error during car processing: Error { sqlstate: \"P0001\", message: \"no cars\""))
        << out.lines[0];
    EXPECT_TRUE(out.lines[0].ends_with(named)) << out.lines[0];
    EXPECT_EQ(sql("SELECT count(*) FROM drivers"), (Rows{{"0"}}));
    sql("DROP TRIGGER refuse ON cars");

    // The driver cannot be stored: the car stays, nothing else happens.
    refuse_inserts("drivers");
    out = send(lap_update({.driver = 1, .car = 10}));
    EXPECT_TRUE(out.pushes.empty());
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_TRUE(out.lines[0].starts_with("[ERROR] Error during driver processing: Error { sqlstate: \"P0001\"")) << out.lines[0];
    EXPECT_TRUE(out.lines[0].ends_with(named)) << out.lines[0];
    EXPECT_EQ(sql("SELECT count(*) FROM cars"), (Rows{{"1"}}));
    sql("DROP TRIGGER refuse ON drivers");

    // No row for the current track: enrolment and driver_car happen, the lap is not stored.
    state_->current_track->store(99);
    out = send(lap_update({.driver = 1, .car = 10}));
    ASSERT_EQ(out.pushes.size(), 1u);
    EXPECT_EQ(out.pushes[0].event, "added_driver");
    EXPECT_EQ(out.lines, (std::vector<std::string>{
                             "[ERROR] Unable to retrieve lap sector count from database, aborting lap insertion!" +
                             named}));
    EXPECT_EQ(sql("SELECT count(*) FROM driver_car"), (Rows{{"1"}}));
    EXPECT_EQ(sql("SELECT count(*) FROM laps"), (Rows{{"0"}}));
    state_->current_track->store(1);

    // The same lap number twice: the second insert fails with the error's display text.
    send(lap_update({.driver = 1, .car = 10}));
    out = send(lap_update({.driver = 1, .car = 10}));
    EXPECT_TRUE(out.pushes.empty());
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_TRUE(out.lines[0].starts_with("[ERROR] Failed to insert new lap: duplicate key value")) << out.lines[0];
    EXPECT_TRUE(out.lines[0].ends_with(named)) << out.lines[0];
}

// Another session holds laps locked: the lap's insert is ended by the
// statement limit and the lap is held, as is everything posted after it (a
// later lap, then the close of the event); once the lock is gone they are
// stored in the order posted, the laps against the event they were posted in.
TEST_F(FailuresTest, ALapHeldUpByALockedTableIsHeldAndStoredOnceTheLockIsGone) {
    using namespace std::chrono_literals;
    stall("laps", 300ms);

    send(event_start(kEvent));
    auto out = send(lap_update({.driver = 1, .car = 10, .lap = 1}));
    EXPECT_EQ(out.lines, (std::vector<std::string>{
                             "[WARNING] The database is unavailable: race messages are held until it answers"}));
    ASSERT_EQ(out.pushes.size(), 1u);
    EXPECT_EQ(out.pushes[0].event, "added_driver");
    // Behind the held lap: answered at once, nothing done yet.
    out = send(lap_update({.driver = 1, .car = 10, .lap = 2, .laptime = 29000, .sectors = {9000, 10000, 10000}}));
    EXPECT_TRUE(out.lines.empty()) << out.lines[0];
    out = send(status_change(kEvent + 1, {{"old", "running"}}));
    EXPECT_TRUE(out.lines.empty()) << out.lines[0];
    EXPECT_TRUE(out.pushes.empty());
    EXPECT_EQ(current_event().id, kEvent);
    EXPECT_EQ(state_->intake->size(), 3u);

    out = settle([&] { unstall(); });
    EXPECT_TRUE(out.lines.empty()) << out.lines[0];
    EXPECT_EQ(out.output, (std::vector<std::string>{"The database answers again: 3 held race messages handled"}));
    std::vector<std::string> names;
    for (const auto& p : out.pushes) names.push_back(p.event);
    EXPECT_EQ(names, (std::vector<std::string>{"new_lap", "track_best", "track_best", "track_best", "track_best",
                                               "new_lap", "track_best", "track_best", "event_state"}));
    EXPECT_EQ(out.pushes[0].payload["lap"], 1);
    EXPECT_EQ(out.pushes[5].payload["lap"], 2);
    EXPECT_EQ(sql("SELECT event_id, lap, total_time FROM laps ORDER BY lap"),
              (Rows{{std::to_string(kEvent), "1", "30000"}, {std::to_string(kEvent), "2", "29000"}}));
    EXPECT_EQ(sql("SELECT event_id, old, new FROM event_state_history"),
              (Rows{{std::to_string(kEvent), "prepare_for_start", "ended"}}));
    EXPECT_EQ(current_event().id, 0);
}

// The queue is bounded: past the bound a message is dropped with one
// "[ERROR] " line naming it, and what was queued is stored once the lock is
// gone. The line speaks of the database only while it is unavailable; it
// names a lap by the event it would be stored in, or by the event start
// queued before it, which decides that event.
TEST_F(FailuresTest, MessagesPastTheQueuesBoundAreDroppedWithALineNamingThem) {
    using namespace std::chrono_literals;
    constexpr std::int64_t kNext = kEvent + 3'600'000;
    const std::string bound = "(2 messages, 67108864 bytes)";
    struct Case {
        const char* name;
        const char* table;  // locked while the messages are queued
        std::chrono::milliseconds limit;
        std::vector<Json> queued;
        Json dropped;
        std::string line;
        Rows laps;  // of the case's driver, once the lock is gone
        std::int16_t driver;
    };
    const Case cases[] = {
        {"held: the database is unavailable", "laps", 200ms,
         {lap_update({.driver = 1, .car = 10, .lap = 1}), lap_update({.driver = 1, .car = 10, .lap = 2})},
         lap_update({.driver = 1, .car = 10, .lap = 3, .laptime = 31000}),
         fmt::format("[ERROR] Held race messages at their bound {} while the database is unavailable, dropped: "
                     "lap lost: event {}, driver 1, lap 3, lap time 31000 ms",
                     bound, kEvent),
         {{std::to_string(kEvent), "1"}, {std::to_string(kEvent), "2"}}, 1},
        {"queued: a lock wait within the statement limit", "laps", 30s,
         {lap_update({.driver = 2, .car = 20, .lap = 1}), lap_update({.driver = 2, .car = 20, .lap = 2})},
         lap_update({.driver = 2, .car = 20, .lap = 3, .laptime = 31000}),
         fmt::format("[ERROR] Race messages queued at their bound {}, dropped: "
                     "lap lost: event {}, driver 2, lap 3, lap time 31000 ms",
                     bound, kEvent),
         {{std::to_string(kEvent), "1"}, {std::to_string(kEvent), "2"}}, 2},
        {"queued behind an event start", "events", 30s,
         {event_start(kNext), lap_update({.driver = 3, .car = 30, .lap = 1})},
         lap_update({.driver = 3, .car = 30, .lap = 2, .laptime = 31000}),
         fmt::format("[ERROR] Race messages queued at their bound {}, dropped: "
                     "lap lost: behind event.start of event {}, driver 3, lap 2, lap time 31000 ms",
                     bound, kNext),
         {{std::to_string(kNext), "1"}}, 3},
    };
    use_intake_limits({.messages = 2});
    send(event_start(kEvent));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stall(c.table, c.limit);
        begin_recording();
        std::vector<std::future<std::chrono::milliseconds>> answers;
        for (const auto& m : c.queued) answers.push_back(post_queued(m));
        for (auto& a : answers) a.wait();  // held, or answered by the deadline
        (void)end_recording();
        const auto out = send(c.dropped);
        EXPECT_EQ(out.lines, (std::vector<std::string>{c.line}));
        settle([&] { unstall(); });
        EXPECT_EQ(sql(fmt::format("SELECT event_id, lap FROM laps WHERE driver_id = {} ORDER BY lap", c.driver)),
                  c.laps);
    }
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
