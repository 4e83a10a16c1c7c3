// Migration m20260120_215100_bests_time_column: gives the three best tables the column time.
#pragma once

#include "migration/migrator.h"

TOLVANE_DB_DECLARE_MIGRATION(m20260120_215100_bests_time_column)
