// Table `best_records`: the best times per track, speed setting and sector, at four levels (RecordType).
#pragma once

#include "db/src/entity/module.h"

// Columns in order: enumerator, field, type, mark (entity/module.h).
#define TOLVANE_DB_BEST_RECORDS_COLUMNS(X)          \
    X(Track,      track,       std::int16_t, key)   \
    X(Sector,     sector,      std::int16_t, key)   \
    X(Driver,     driver,      std::int16_t, key)   \
    X(Car,        car,         std::int16_t, key)   \
    X(Speed,      speed,       std::int16_t, key)   \
    X(RecordType, record_type, RecordType,   plain) \
    X(Event,      event,       std::int64_t, key)   \
    X(Lap,        lap,         std::int16_t, plain) \
    X(Time,       time,        std::int32_t, plain)

// A best record is bound to its driver and event through its lap.
#define TOLVANE_DB_BEST_RECORDS_RELATIONS(X)                                                                     \
    X(Cars,   BelongsTo{{"car"}, "cars", {"id"}, Cascade, Cascade})                                              \
    X(Laps,   BelongsTo{{"event", "lap", "driver"}, "laps", {"event_id", "lap", "driver_id"}, Cascade, Cascade}) \
    X(Tracks, BelongsTo{{"track"}, "tracks", {"id"}, Cascade, Cascade})

TOLVANE_DB_ENTITY(best_records, TOLVANE_DB_BEST_RECORDS_COLUMNS, TOLVANE_DB_BEST_RECORDS_RELATIONS, with_json)
