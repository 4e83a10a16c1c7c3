// Table `seasons`: one row per season, a span of time grouping events; entered by other means, the id is generated.
#pragma once

#include "db/src/entity/module.h"

// Columns in order: enumerator, field, type, mark (entity/module.h).
#define TOLVANE_DB_SEASONS_COLUMNS(X)                                   \
    X(Id,        id,         std::int16_t,                identity_key) \
    X(Title,     title,      std::string,                 plain)        \
    X(StartDate, start_date, std::int64_t,                plain)        \
    X(EndDate,   end_date,   std::optional<std::int64_t>, plain)

// The reverse of the key that refers to a season.
#define TOLVANE_DB_SEASONS_RELATIONS(X) X(Events, HasMany{events::Relation::Seasons})

TOLVANE_DB_ENTITY(seasons, TOLVANE_DB_SEASONS_COLUMNS, TOLVANE_DB_SEASONS_RELATIONS, with_json)
