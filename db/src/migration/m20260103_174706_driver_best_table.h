// Migration m20260103_174706_driver_best_table: creates driver_best.
#pragma once

#include "migration/migrator.h"

TOLVANE_DB_DECLARE_MIGRATION(m20260103_174706_driver_best_table)
