// Migration m20260313_223750_track_length_i32: widens tracks.length to integer.
#pragma once

#include "migration/migrator.h"

TOLVANE_DB_DECLARE_MIGRATION(m20260313_223750_track_length_i32)
