// Migration m20260105_223141_driver_best_with_event: adds event to the primary key of driver_best.
#pragma once

#include "migration/migrator.h"

TOLVANE_DB_DECLARE_MIGRATION(m20260105_223141_driver_best_with_event)
