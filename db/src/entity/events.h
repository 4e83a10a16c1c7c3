// Table `events`: one row per race event; the id is SmartRace's millisecond time stamp.
#pragma once

#include "db/src/entity/module.h"

// Columns in order: enumerator, field, type, mark (entity/module.h).
#define TOLVANE_DB_EVENTS_COLUMNS(X)                                          \
    X(Id,        id,         std::int64_t,                             key)   \
    X(Alias,     alias,      std::string,                              plain) \
    X(Type,      type,       std::string,                              plain) \
    X(TrackId,   track_id,   std::int16_t,                             plain) \
    X(DriverIds, driver_ids, std::optional<std::vector<std::int16_t>>, plain) \
    X(SeasonId,  season_id,  std::optional<std::int16_t>,              plain)

// The preprocessor splits a BelongsTo value at its commas, because braces do not group macro
// arguments, so the macros passed as X take `...` and rejoin the pieces. TOLVANE_DB_ENTITY uses
// just the member names, which is why this header compiles without the headers of the modules
// named in HasMany.
#define TOLVANE_DB_EVENTS_RELATIONS(X)                                                  \
    X(DriverCar,         HasMany{driver_car::Relation::Events})                         \
    X(EventStateHistory, HasMany{event_state_history::Relation::Events})                \
    X(Laps,              HasMany{laps::Relation::Events})                               \
    X(Seasons,           BelongsTo{{"season_id"}, "seasons", {"id"}, SetNull, Cascade}) \
    X(Tracks,            BelongsTo{{"track_id"}, "tracks", {"id"}, Cascade, Cascade})

// Must stand at global scope, as the macro opens the full namespace itself.
TOLVANE_DB_ENTITY(events, TOLVANE_DB_EVENTS_COLUMNS, TOLVANE_DB_EVENTS_RELATIONS, with_json)
