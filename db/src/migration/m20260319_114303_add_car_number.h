// Migration m20260319_114303_add_car_number: gives cars the column number.
#pragma once

#include "migration/migrator.h"

TOLVANE_DB_DECLARE_MIGRATION(m20260319_114303_add_car_number)
