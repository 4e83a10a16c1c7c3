// Migration m20260319_010328_car_short_name: gives cars the column name_short.
#pragma once

#include "migration/migrator.h"

TOLVANE_DB_DECLARE_MIGRATION(m20260319_010328_car_short_name)
