// The driver of a lap update as the race software posts it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/json/record.h"
#include "src/shared_types/enums.h"

namespace tolvane_backend::smartrace::driver {

struct SmartRaceDriverData {
    std::int16_t id = 0;
    std::string name;
    std::optional<std::string> name_short;
    std::optional<std::int16_t> start_no;
    std::optional<std::string> start_no_color_background;
    std::optional<std::string> start_no_color_text;
    std::optional<std::string> start_no_color_border;
    std::optional<shared_types::TextStyle> start_no_text_style;
};

}  // namespace tolvane_backend::smartrace::driver

// Object, or array of exactly eight in field order.
template <>
struct platform::json::Record<tolvane_backend::smartrace::driver::SmartRaceDriverData> {
    static const RecordSpec layout;
};
