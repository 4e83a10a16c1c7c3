// The car name as the race software posts it may carry the car's number in
// square brackets ("GT3 Coupe [12]"); the stored name leaves it out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane_backend::smartrace::car {

struct ExtractedName {
    std::string name;
    std::optional<std::int16_t> number;

    bool operator==(const ExtractedName&) const = default;
};

// Splits at every '[' and ']'; every piece after the first that is wholly a
// 16-bit decimal integer becomes the number (the last one wins) and leaves the
// name; the rest is joined and trailing white space is removed.
ExtractedName extract_name(std::string_view posted);

}  // namespace tolvane_backend::smartrace::car
