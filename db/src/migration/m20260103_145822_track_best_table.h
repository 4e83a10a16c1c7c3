// Migration m20260103_145822_track_best_table: creates track_best and drops the best-time columns of tracks.
#pragma once

#include "migration/migrator.h"

TOLVANE_DB_DECLARE_MIGRATION(m20260103_145822_track_best_table)
