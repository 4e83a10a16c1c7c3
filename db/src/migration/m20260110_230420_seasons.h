// Migration m20260110_230420_seasons: creates seasons and events.season_id.
#pragma once

#include "migration/migrator.h"

TOLVANE_DB_DECLARE_MIGRATION(m20260110_230420_seasons)
