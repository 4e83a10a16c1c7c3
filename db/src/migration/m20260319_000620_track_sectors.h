// Migration m20260319_000620_track_sectors: gives tracks the column sectors.
#pragma once

#include "migration/migrator.h"

TOLVANE_DB_DECLARE_MIGRATION(m20260319_000620_track_sectors)
