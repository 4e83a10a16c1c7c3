// Migration m20260201_193059_driver_car_event_big_int: widens driver_car.event to bigint.
#pragma once

#include "migration/migrator.h"

TOLVANE_DB_DECLARE_MIGRATION(m20260201_193059_driver_car_event_big_int)
