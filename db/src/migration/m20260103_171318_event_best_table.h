// Migration m20260103_171318_event_best_table: creates event_best and drops the best-time columns of events.
#pragma once

#include "migration/migrator.h"

TOLVANE_DB_DECLARE_MIGRATION(m20260103_171318_event_best_table)
