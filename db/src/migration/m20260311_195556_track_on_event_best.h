// Migration m20260311_195556_track_on_event_best: gives event_best the column track.
#pragma once

#include "migration/migrator.h"

TOLVANE_DB_DECLARE_MIGRATION(m20260311_195556_track_on_event_best)
