// Migration m20260307_121933_car_speeds: gives driver_car, track_best and driver_best the column speed.
#pragma once

#include "migration/migrator.h"

TOLVANE_DB_DECLARE_MIGRATION(m20260307_121933_car_speeds)
