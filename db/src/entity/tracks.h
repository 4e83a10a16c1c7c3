// Table `tracks`: one row per track (slot-car circuit) that SmartRace has announced; ids are SmartRace's.
#pragma once

#include "db/src/entity/module.h"

// Columns in order: enumerator, field, type, mark (entity/module.h).
#define TOLVANE_DB_TRACKS_COLUMNS(X)                             \
    X(Id,        id,         std::int16_t,                key)   \
    X(Name,      name,       std::string,                 plain) \
    X(NameShort, name_short, std::optional<std::string>,  plain) \
    X(Length,    length,     std::optional<std::int32_t>, plain) \
    X(Image,     image,      std::optional<std::string>,  plain) \
    X(TrackSvg,  track_svg,  std::optional<std::string>,  plain) \
    X(Sectors,   sectors,    std::int16_t,                plain)

// The reverses of the keys that refer to a track.
#define TOLVANE_DB_TRACKS_RELATIONS(X)                      \
    X(BestRecords, HasMany{best_records::Relation::Tracks}) \
    X(Events,      HasMany{events::Relation::Tracks})

TOLVANE_DB_ENTITY(tracks, TOLVANE_DB_TRACKS_COLUMNS, TOLVANE_DB_TRACKS_RELATIONS, with_json)
