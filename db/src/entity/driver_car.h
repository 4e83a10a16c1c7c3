// Table `driver_car`: one row per car a driver drove in an event, with the car's speed setting.
#pragma once

#include "db/src/entity/module.h"

// Columns in order: enumerator, field, type, mark (entity/module.h).
#define TOLVANE_DB_DRIVER_CAR_COLUMNS(X)   \
    X(Car,    car,    std::int16_t, key)   \
    X(Driver, driver, std::int16_t, key)   \
    X(Event,  event,  std::int64_t, key)   \
    X(Speed,  speed,  std::int16_t, plain)

#define TOLVANE_DB_DRIVER_CAR_RELATIONS(X)                                 \
    X(Cars,    BelongsTo{{"car"}, "cars", {"id"}, Cascade, Cascade})       \
    X(Drivers, BelongsTo{{"driver"}, "drivers", {"id"}, Cascade, Cascade}) \
    X(Events,  BelongsTo{{"event"}, "events", {"id"}, Cascade, Cascade})

TOLVANE_DB_ENTITY(driver_car, TOLVANE_DB_DRIVER_CAR_COLUMNS, TOLVANE_DB_DRIVER_CAR_RELATIONS, without_json)
