/*
 * Binds the JSON keys of a posted driver to the members of SmartRaceDriverData, so that the
 * generic record reader can fill it from an object or an array.
 */
#include "src/smartrace/driver.h"

namespace {

using tolvane_backend::smartrace::driver::SmartRaceDriverData;
namespace json = platform::json;

// Keep this order, with new entries matched by the sender: in the array form the position alone
// decides which member a value goes to.
constexpr json::FieldSpec kFields[] = {
    json::field<&SmartRaceDriverData::id>("id"),
    json::field<&SmartRaceDriverData::name>("name"),
    json::field<&SmartRaceDriverData::name_short>("name_short"),
    json::field<&SmartRaceDriverData::start_no>("start_no"),
    json::field<&SmartRaceDriverData::start_no_color_background>("start_no_color_background"),
    json::field<&SmartRaceDriverData::start_no_color_text>("start_no_color_text"),
    json::field<&SmartRaceDriverData::start_no_color_border>("start_no_color_border"),
    json::field<&SmartRaceDriverData::start_no_text_style>("start_no_text_style"),
};

}  // namespace

const platform::json::RecordSpec platform::json::Record<SmartRaceDriverData>::layout{"SmartRaceDriverData", kFields};
