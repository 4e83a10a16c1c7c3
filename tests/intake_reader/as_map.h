#pragma once
// The race result's entries as a std::map, to compare with an expected one.
#include <map>
#include <string>

#include "platform/common/text_map.h"

inline std::map<std::string, std::string> as_map(const platform::TextMap& entries) {
    return {entries.begin(), entries.end()};
}
