/*
 * Checks which track, event and event state load_race_context picks from a database, and the state
 * that unwrap_event_state reads from one history row. The database tests go through context_after,
 * which creates the schema, runs the fixture SQL and then loads the context, so each case depends
 * only on its own rows. The last test needs no database, as it passes rows straight to the
 * function.
 */
#include <gtest/gtest.h>

#include "src/app_state.h"
#include "src/race_context.h"
#include "db/src/schema/sync.h"
#include "tests/support/run_awaitable.h"
#include "tests/support/test_db.h"

namespace {

using tolvane_backend::load_race_context;
using tolvane_backend::RaceContext;
using tolvane_backend::RaceContextError;

// A fresh database with the full schema, filled by `fixture_sql`.
platform::Expected<RaceContext, RaceContextError> context_after(const std::string& fixture_sql) {
    const auto db = test_support::create_database("race_context");
    return test_support::run_awaitable([&]() -> boost::asio::awaitable<platform::Expected<RaceContext, RaceContextError>> {
        auto ex = co_await boost::asio::this_coro::executor;
        auto pool = co_await platform::pg::Pool::open(ex, test_support::database_uri(db));
        // The checks in this coroutine are EXPECT ones because the ASSERT macros use a plain
        // return, which a coroutine may not contain.
        EXPECT_TRUE(pool) << (pool ? "" : pool.error().message);
        // The tables must exist before the fixture inserts into them.
        auto synced = co_await tolvane_db::sync_schema(**pool, "tolvane_db::*");
        EXPECT_TRUE(synced);
        if (!fixture_sql.empty()) {
            // The lease lives only in this block, so it is gone before load_race_context starts to
            // use the pool.
            auto lease = co_await (*pool)->acquire();
            auto filled = co_await (*lease)->execute_script(fixture_sql);
            EXPECT_TRUE(filled) << (filled ? "" : filled.error().message);
        }
        co_return co_await load_race_context(**pool);
    });
}

// Two tracks, so that a test can tell the latest, id 9, from merely having some track.
constexpr const char* kTracks = R"(INSERT INTO tracks (id, name, sectors) VALUES (3, 'Old', 3), (9, 'New', 3);)";

TEST(RaceContext, NoTrackIsFatal) {
    auto context = context_after("");
    ASSERT_FALSE(context);
    EXPECT_EQ(context.error().message, "Cannot proceed without at least one track!");

    // Whatever the other tables hold.
    auto with_driver = context_after("INSERT INTO drivers (id, name) VALUES (1, 'd');");
    ASSERT_FALSE(with_driver);
    EXPECT_EQ(with_driver.error().message, "Cannot proceed without at least one track!");
}

TEST(RaceContext, WithoutEventsThePlaceholderRunsOnTheLatestTrack) {
    auto context = context_after(kTracks);
    ASSERT_TRUE(context) << context.error().message;
    EXPECT_EQ(context->latest_track.id, 9);
    const auto& event = context->current_event;
    EXPECT_EQ(event.id, 0);
    EXPECT_EQ(event.alias, "");
    EXPECT_EQ(event.type, "");
    EXPECT_EQ(event.track_id, 9);
    // Both optionals must be empty, which differs from an event with an empty driver list.
    EXPECT_FALSE(event.driver_ids);
    EXPECT_FALSE(event.season_id);
    EXPECT_EQ(context->event_state, (tolvane_backend::shared_types::CompactEventState{0, "ended"}));
}

TEST(RaceContext, LatestEventAndItsLatestState) {
    struct Case {
        const char* name;
        std::string states;  // rows of event_state_history for event 2000
        tolvane_backend::shared_types::CompactEventState expected;
    };
    // The last two values of a history row are the old and the new state, in that order. In the
    // third case the row for 2900 is inserted between 2100 and 2200, so neither the first nor the
    // last inserted row is right; its new state, suspended, beats its old one, running. In the
    // last case time 9999 is the highest in the table, but it belongs to event 1000, so event 2000
    // falls back to its own id and ended.
    const Case cases[] = {
        {"no state rows: ended at the event id", "", {2000, "ended"}},
        {"only old: that state", "INSERT INTO event_state_history VALUES (2000, 2500, 'running', NULL);",
         {2500, "running"}},
        {"latest by time wins, new before old",
         "INSERT INTO event_state_history VALUES (2000, 2100, NULL, 'starting'), "
         "(2000, 2900, 'running', 'suspended'), (2000, 2200, NULL, 'running');",
         {2900, "suspended"}},
        {"neither old nor new: ended", "INSERT INTO event_state_history VALUES (2000, 2600, NULL, NULL);",
         {2600, "ended"}},
        {"other events' rows do not count", "INSERT INTO event_state_history VALUES (1000, 9999, NULL, 'running');",
         {2000, "ended"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The latest event runs on an older track than the latest one.
        auto context = context_after(std::string(kTracks) +
                                     "INSERT INTO events (id, alias, type, track_id, driver_ids) VALUES "
                                     "(1000, 'a', 'race', 9, NULL), (2000, 'b', 'qualifying', 3, '{4,2}');" +
                                     c.states);
        ASSERT_TRUE(context) << context.error().message;
        EXPECT_EQ(context->current_event.id, 2000);
        // Track 3 comes from the event's row, while the latest track is 9: a stored event must not
        // be moved to the newest track.
        EXPECT_EQ(context->current_event.track_id, 3);
        // The order is kept as stored, not sorted.
        EXPECT_EQ(context->current_event.driver_ids, (std::vector<std::int16_t>{4, 2}));
        EXPECT_EQ(context->event_state, c.expected);
    }
}

TEST(UnwrapEventState, NewThenOldThenEnded) {
    using Row = tolvane_db::entity::event_state_history::Model;
    struct Case {
        Row row;
        std::string state;
    };
    // Each row is event id, time, old state, new state. The first has both states, so running wins
    // over starting; the second has no new state and falls back to suspended.
    const Case cases[] = {
        {{1, 10, "starting", "running"}, "running"},
        {{1, 11, "suspended", std::nullopt}, "suspended"},
        {{1, 12, std::nullopt, std::nullopt}, "ended"},
        {{1, 13, std::nullopt, "Running"}, "Running"},  // kept as stored
    };
    for (const auto& c : cases) {
        auto state = tolvane_backend::unwrap_event_state(c.row);
        EXPECT_EQ(state.state, c.state);
        // The time comes from the row even when the state is the ended fallback.
        EXPECT_EQ(state.time, c.row.time);
    }
}

}  // namespace
