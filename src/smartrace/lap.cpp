/*
 * Reads a lap update whose driver and car are nested objects but whose lap figures lie directly in
 * the outer object. One pass over the keys decodes the two nested records, then a second read of
 * the same object collects the figures. The first error ends the reading and is returned in place
 * of the update. The same field table also feeds the shape that describes the accepted members.
 */
#include "src/smartrace/lap.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace tolvane_backend::smartrace::lap {

namespace json = platform::json;

namespace {

// Used for reading and for the shape alike, so a figure added here appears in both.
constexpr json::FieldSpec kLapFields[] = {
    json::field<&SmartRaceLapData::lap>("lap"),
    json::field<&SmartRaceLapData::laptime_raw>("laptime_raw"),
    json::field<&SmartRaceLapData::sector_1_raw>("sector_1_raw"),
    json::field<&SmartRaceLapData::sector_2_raw>("sector_2_raw"),
    json::field<&SmartRaceLapData::sector_3_raw>("sector_3_raw"),
};

// The lap figures sit in the lap update object itself, so they are read from
// it as a record of their own; "driver_data" and "car_data" are not among
// their keys and pass unnoticed.
constexpr json::RecordSpec kLapData{"SmartRaceLapData", kLapFields, false};

// The members read_lap_update reads: the driver, the car and the lap figures.
constexpr auto kHeldMembers = [] {
    std::array<json::FieldSpec, 2 + std::size(kLapFields)> members{
        json::field<&SmartRaceLapUpdate::driver_data>("driver_data"),
        json::field<&SmartRaceLapUpdate::car_data>("car_data"),
    };
    // The offset skips the two nested members; it must grow along with the array size if another
    // is put before the lap figures.
    std::copy(std::begin(kLapFields), std::end(kLapFields), members.begin() + 2);
    return members;
}();
// Serves the shape only: its lap entries refer to members of SmartRaceLapData, not of the update,
// so read_lap_update decodes with kLapData instead.
const json::RecordSpec kHeld{"SmartRaceLapUpdate", kHeldMembers, false};

}  // namespace

platform::Expected<SmartRaceLapUpdate, json::DataError> read_lap_update(json::Value value) {
    if (auto status = json::expect_object(value, "SmartRaceLapUpdate"); !status) {
        return platform::unexpected(std::move(status).error());
    }
    SmartRaceLapUpdate update;
    bool have_driver = false;
    bool have_car = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        std::string_view key = value.key(i);
        // Starts as success, so a key that matches neither name is passed over here.
        json::Status status = platform::Unit{};
        if (key == "driver_data") {
            // Checked before decoding, so a second driver_data is refused and cannot overwrite the
            // first. The flag also tells an absent driver from one with default values.
            if (have_driver) return json::fail(json::duplicate_field(key));
            have_driver = true;
            status = json::decode(value[i], update.driver_data);
        } else if (key == "car_data") {
            if (have_car) return json::fail(json::duplicate_field(key));
            have_car = true;
            status = json::decode(value[i], update.car_data);
        }
        if (!status) return platform::unexpected(std::move(status).error());
    }
    // Reached only after all members decoded, so a malformed car_data is reported ahead of a
    // missing driver_data.
    if (!have_driver) return json::fail(json::missing_field("driver_data"));
    if (!have_car) return json::fail(json::missing_field("car_data"));
    if (auto status = json::read_record(value, kLapData, &update.lap_data); !status) {
        return platform::unexpected(std::move(status).error());
    }
    return update;
}

// The shape points to kHeld, which has static storage, so the pointer stays valid after the
// return.
json::Shape lap_update_shape() { return {json::Shape::Form::Record, &kHeld}; }

}  // namespace tolvane_backend::smartrace::lap
