// The car of a lap update as the race software posts it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/json/record.h"
#include "src/shared_types/enums.h"

namespace tolvane_backend::smartrace::car {

struct SmartRaceCarData {
    std::int16_t id = 0;
    std::string name;
    std::optional<shared_types::Scale> scale;
    std::optional<std::int16_t> speed;  // speed setting; its category is SpeedCategory::from
    std::optional<std::int16_t> brakes;
    std::optional<std::int16_t> fuel;
};

}  // namespace tolvane_backend::smartrace::car

// Object, or array of exactly six in field order.
template <>
struct platform::json::Record<tolvane_backend::smartrace::car::SmartRaceCarData> {
    static const RecordSpec layout;
};
