// Migration m20260201_185614_car_data: creates cars and driver_car.
#pragma once

#include "migration/migrator.h"

TOLVANE_DB_DECLARE_MIGRATION(m20260201_185614_car_data)
