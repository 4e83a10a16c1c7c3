// Table `drivers`: one row per driver that has driven a lap; ids are SmartRace's.
#pragma once

#include "db/src/entity/module.h"

// Columns in order: enumerator, field, type, mark (entity/module.h).
#define TOLVANE_DB_DRIVERS_COLUMNS(X)                                                        \
    X(Id,                     id,                        std::int16_t,                key)   \
    X(Name,                   name,                      std::string,                 plain) \
    X(NameShort,              name_short,                std::optional<std::string>,  plain) \
    X(Picture,                picture,                   std::optional<std::string>,  plain) \
    X(StartNo,                start_no,                  std::optional<std::int16_t>, plain) \
    X(StartNoColorBackground, start_no_color_background, std::optional<std::string>,  plain) \
    X(StartNoColorText,       start_no_color_text,       std::optional<std::string>,  plain) \
    X(StartNoColorBorder,     start_no_color_border,     std::optional<std::string>,  plain) \
    X(StartNoTextStyle,       start_no_text_style,       std::optional<std::string>,  plain)

// The reverses of the keys that refer to a driver.
#define TOLVANE_DB_DRIVERS_RELATIONS(X)                  \
    X(DriverCar, HasMany{driver_car::Relation::Drivers}) \
    X(Laps,      HasMany{laps::Relation::Drivers})

TOLVANE_DB_ENTITY(drivers, TOLVANE_DB_DRIVERS_COLUMNS, TOLVANE_DB_DRIVERS_RELATIONS, with_json)
