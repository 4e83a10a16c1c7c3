// Table `event_state_history`: one row per status change of an event.
// The columns `old` and `new` are C++ keywords: their fields are `old_` and `new_`.
#pragma once

#include "db/src/entity/module.h"

// Columns in order: enumerator, field, type, mark (entity/module.h).
#define TOLVANE_DB_EVENT_STATE_HISTORY_COLUMNS(X)           \
    X(EventId, event_id, std::int64_t,               key)   \
    X(Time,    time,     std::int64_t,               key)   \
    X(Old,     old_,     std::optional<std::string>, plain) \
    X(New,     new_,     std::optional<std::string>, plain)

#define TOLVANE_DB_EVENT_STATE_HISTORY_RELATIONS(X)                        \
    X(Events, BelongsTo{{"event_id"}, "events", {"id"}, Cascade, Cascade})

TOLVANE_DB_ENTITY(event_state_history, TOLVANE_DB_EVENT_STATE_HISTORY_COLUMNS, TOLVANE_DB_EVENT_STATE_HISTORY_RELATIONS,
                  without_json)
