// Migration m20260318_130231_car_id_bests: gives the three best tables the column car.
#pragma once

#include "migration/migrator.h"

TOLVANE_DB_DECLARE_MIGRATION(m20260318_130231_car_id_bests)
