// The race software's lap update, driver and car records as component
// schemas of the OpenAPI document (the content of a "ui.lap_update").
#pragma once

#include "platform/openapi/components.h"
#include "src/shared_types/openapi.h"
#include "src/smartrace/car.h"
#include "src/smartrace/driver.h"
#include "src/smartrace/lap.h"

namespace platform::openapi {

// The lap figures, with the driver and the car beside them.
template <>
struct ToSchema<tolvane_backend::smartrace::lap::SmartRaceLapUpdate> {
    static std::string name() { return "Interface.LapUpdate"; }
    static Schema compose();
    static void schemas(SchemaList& list);
};

// The lap figures alone, as they sit in the lap update object.
template <>
struct ToSchema<tolvane_backend::smartrace::lap::SmartRaceLapData> {
    static std::string name() { return "Interface.LapData"; }
    static Schema compose();
    static void schemas(SchemaList& list);
};

template <>
struct ToSchema<tolvane_backend::smartrace::driver::SmartRaceDriverData> {
    static std::string name() { return "Interface.Driver.Info"; }
    static Schema compose();
    static void schemas(SchemaList& list);
};

template <>
struct ToSchema<tolvane_backend::smartrace::car::SmartRaceCarData> {
    static std::string name() { return "Interface.Car.Info"; }
    static Schema compose();
    static void schemas(SchemaList& list);
};

}  // namespace platform::openapi
