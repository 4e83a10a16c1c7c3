// Table `cars`: one row per car that has driven a lap; ids are SmartRace's.
#pragma once

#include "db/src/entity/module.h"

// Columns in order: enumerator, field, type, mark (entity/module.h).
#define TOLVANE_DB_CARS_COLUMNS(X)                               \
    X(Id,        id,         std::int16_t,                key)   \
    X(Name,      name,       std::string,                 plain) \
    X(Brand,     brand,      std::optional<std::string>,  plain) \
    X(Scale,     scale,      std::int16_t,                plain) \
    X(Image,     image,      std::optional<std::string>,  plain) \
    X(BrandLogo, brand_logo, std::optional<std::string>,  plain) \
    X(NameShort, name_short, std::optional<std::string>,  plain) \
    X(Number,    number,     std::optional<std::int16_t>, plain)

// The reverses of the keys that refer to a car.
#define TOLVANE_DB_CARS_RELATIONS(X)                      \
    X(BestRecords, HasMany{best_records::Relation::Cars}) \
    X(DriverCar,   HasMany{driver_car::Relation::Cars})

TOLVANE_DB_ENTITY(cars, TOLVANE_DB_CARS_COLUMNS, TOLVANE_DB_CARS_RELATIONS, with_json)
