// Table `laps`: one row per completed lap of one driver in one event.
#pragma once

#include "db/src/entity/module.h"

// Columns in order: enumerator, field, type, mark (entity/module.h).
#define TOLVANE_DB_LAPS_COLUMNS(X)                                 \
    X(EventId,     event_id,     std::int64_t,              key)   \
    X(Lap,         lap,          std::int16_t,              key)   \
    X(DriverId,    driver_id,    std::int16_t,              key)   \
    X(SectorTimes, sector_times, std::vector<std::int32_t>, plain) \
    X(TotalTime,   total_time,   std::int32_t,              plain)

#define TOLVANE_DB_LAPS_RELATIONS(X)                                              \
    X(BestRecords, HasMany{best_records::Relation::Laps})                         \
    X(Drivers,     BelongsTo{{"driver_id"}, "drivers", {"id"}, Cascade, Cascade}) \
    X(Events,      BelongsTo{{"event_id"}, "events", {"id"}, Cascade, Cascade})

TOLVANE_DB_ENTITY(laps, TOLVANE_DB_LAPS_COLUMNS, TOLVANE_DB_LAPS_RELATIONS, with_json)
