/*
 * Rebuilds the last known race situation from the database in three dependent reads. The newest
 * track comes first and is mandatory, because the placeholder event needs its id. The newest event
 * follows, and its id selects the newest state. Finding no event or no state is not an error and
 * leaves the prepared default in place.
 */
#include "src/race_context.h"

#include "src/app_state.h"
#include "db/src/entity/event_state_history.h"

namespace tolvane_backend {

namespace entity = tolvane_db::entity;

boost::asio::awaitable<platform::Expected<RaceContext, RaceContextError>> load_race_context(platform::pg::Pool& db) {
    using platform::unexpected;

    auto track_rows = co_await db.query(R"(SELECT * FROM "tracks" ORDER BY "id" DESC LIMIT 1)");
    // A failed query and an empty table end alike here, so the database's own error text is not
    // passed on.
    if (!track_rows || track_rows->empty()) co_return unexpected(RaceContextError{std::string(kNoTrackMessage)});
    auto track = entity::tracks::Model::from_query_result((*track_rows)[0]);
    if (!track) co_return unexpected(RaceContextError{std::string(kNoTrackMessage)});

    // The placeholder stands for "no event running" and is never stored.
    entity::events::Model event{.id = 0, .alias = "", .type = "", .track_id = track->id};
    auto event_rows = co_await db.query(R"(SELECT * FROM "events" ORDER BY "id" DESC LIMIT 1)");
    if (!event_rows) co_return unexpected(RaceContextError{event_rows.error().message});
    if (!event_rows->empty()) {
        auto read = entity::events::Model::from_query_result((*event_rows)[0]);
        if (!read) co_return unexpected(RaceContextError{read.error().message});
        event = std::move(*read);
    }

    // Without a recorded state the event counts as ended at its own id (a time stamp).
    entity::event_state_history::Model state_row{.event_id = event.id, .time = event.id, .new_ = "ended"};
    // With the placeholder event the lookup runs for id 0; if no row matches, the state is ended
    // at time 0.
    auto state_rows = co_await db.query(
        R"(SELECT * FROM "event_state_history" WHERE "event_id" = $1 ORDER BY "time" DESC LIMIT 1)", event.id);
    if (!state_rows) co_return unexpected(RaceContextError{state_rows.error().message});
    if (!state_rows->empty()) {
        auto read = entity::event_state_history::Model::from_query_result((*state_rows)[0]);
        if (!read) co_return unexpected(RaceContextError{read.error().message});
        state_row = std::move(*read);
    }

    // The event is moved only here, since its id was still needed for the state lookup.
    co_return RaceContext{std::move(*track), std::move(event), unwrap_event_state(std::move(state_row))};
}

}  // namespace tolvane_backend
