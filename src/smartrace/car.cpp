/*
 * Binds the JSON keys of a posted car to the members of SmartRaceCarData, as the table the record
 * reader works from.
 */
#include "src/smartrace/car.h"

namespace {

using tolvane_backend::smartrace::car::SmartRaceCarData;
namespace json = platform::json;

// The order counts: the array form is matched by position.
constexpr json::FieldSpec kFields[] = {
    json::field<&SmartRaceCarData::id>("id"),         json::field<&SmartRaceCarData::name>("name"),
    json::field<&SmartRaceCarData::scale>("scale"),   json::field<&SmartRaceCarData::speed>("speed"),
    json::field<&SmartRaceCarData::brakes>("brakes"), json::field<&SmartRaceCarData::fuel>("fuel"),
};

}  // namespace

const platform::json::RecordSpec platform::json::Record<SmartRaceCarData>::layout{"SmartRaceCarData", kFields};
