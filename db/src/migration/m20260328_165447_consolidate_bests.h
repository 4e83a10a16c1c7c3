// Migration m20260328_165447_consolidate_bests: creates record_type and best_records; copies nothing.
#pragma once

#include "migration/migrator.h"

TOLVANE_DB_DECLARE_MIGRATION(m20260328_165447_consolidate_bests)
