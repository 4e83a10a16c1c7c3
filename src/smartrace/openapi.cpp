/*
 * Composes the JSON object schemas for the lap update, its lap figures, the driver and the car.
 * For each type, compose lists the wire keys and schemas pushes the types those keys refer to, so
 * the two must change together. The keys are plain strings: nothing here ties them to the struct
 * fields.
 */
#include "src/smartrace/openapi.h"

#include <cstdint>
#include <string>

namespace platform::openapi {

using tolvane_backend::shared_types::Scale;
using tolvane_backend::shared_types::TextStyle;
using tolvane_backend::smartrace::car::SmartRaceCarData;
using tolvane_backend::smartrace::driver::SmartRaceDriverData;
using tolvane_backend::smartrace::lap::SmartRaceLapData;
using tolvane_backend::smartrace::lap::SmartRaceLapUpdate;

Schema ToSchema<SmartRaceLapUpdate>::compose() {
    Schema own = Schema::object();
    own.property("driver_data", ref<SmartRaceDriverData>(), kRequired);
    own.property("car_data", ref<SmartRaceCarData>(), kRequired);
    // allOf makes one object satisfy both parts, so "lap" and "laptime_raw" sit at the same level
    // as "driver_data" and "car_data". The struct's lap_data member gets no key of its own.
    return Schema::all_of({ref<SmartRaceLapData>(), std::move(own)});
}

// Types one level further down, such as TextStyle and Scale, are pushed by the driver's and the
// car's own schemas.
void ToSchema<SmartRaceLapUpdate>::schemas(SchemaList& list) {
    push<SmartRaceLapData, SmartRaceDriverData, SmartRaceCarData>(list);
}

Schema ToSchema<SmartRaceLapData>::compose() {
    Schema lap = Schema::object();
    lap.property("lap", ref<std::int16_t>(), kRequired);
    lap.property("laptime_raw", ref<std::int32_t>(), kRequired);
    // A sector time may be left out or sent as null, matching the std::optional fields of the
    // struct.
    lap.property("sector_1_raw", Schema::null_or(ref<std::int32_t>()), kOptional);
    lap.property("sector_2_raw", Schema::null_or(ref<std::int32_t>()), kOptional);
    lap.property("sector_3_raw", Schema::null_or(ref<std::int32_t>()), kOptional);
    return lap;
}

// One entry for each property in the order of compose, hence int32_t four times: the lap time and
// three sectors.
void ToSchema<SmartRaceLapData>::schemas(SchemaList& list) {
    push<std::int16_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t>(list);
}

Schema ToSchema<SmartRaceDriverData>::compose() {
    Schema driver = Schema::object();
    driver.property("id", ref<std::int16_t>(), kRequired);
    driver.property("name", ref<std::string>(), kRequired);
    driver.property("name_short", Schema::null_or(ref<std::string>()), kOptional);
    driver.property("start_no", Schema::null_or(ref<std::int16_t>()), kOptional);
    driver.property("start_no_color_background", Schema::null_or(ref<std::string>()), kOptional);
    driver.property("start_no_color_text", Schema::null_or(ref<std::string>()), kOptional);
    driver.property("start_no_color_border", Schema::null_or(ref<std::string>()), kOptional);
    driver.property("start_no_text_style", Schema::null_or(ref<TextStyle>()), kOptional);
    return driver;
}

void ToSchema<SmartRaceDriverData>::schemas(SchemaList& list) {
    // The second string stands for name_short; the three after the second int16_t are the colours.
    push<std::int16_t, std::string, std::string, std::int16_t, std::string, std::string, std::string, TextStyle>(list);
}

Schema ToSchema<SmartRaceCarData>::compose() {
    Schema car = Schema::object();
    car.property("id", ref<std::int16_t>(), kRequired);
    car.property("name", ref<std::string>(), kRequired);
    car.property("scale", Schema::null_or(ref<Scale>()), kOptional);
    car.property("speed", Schema::null_or(ref<std::int16_t>()), kOptional);
    car.property("brakes", Schema::null_or(ref<std::int16_t>()), kOptional);
    car.property("fuel", Schema::null_or(ref<std::int16_t>()), kOptional);
    return car;
}

void ToSchema<SmartRaceCarData>::schemas(SchemaList& list) {
    push<std::int16_t, std::string, Scale, std::int16_t, std::int16_t, std::int16_t>(list);
}

}  // namespace platform::openapi
