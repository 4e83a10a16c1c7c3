// Migration m20260308_200845_car_speed_event_best: gives event_best the column speed and widens its key.
#pragma once

#include "migration/migrator.h"

TOLVANE_DB_DECLARE_MIGRATION(m20260308_200845_car_speed_event_best)
