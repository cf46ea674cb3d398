// Small text helpers of the naming functions: Unicode white-space trimming and lower-casing
// of the texts that name tracks, devices and files.
#pragma once

#include <string>
#include <string_view>

namespace ableton {

// The text without leading and trailing Unicode white space.
std::string_view trimText(std::string_view text);
// The text in Unicode lower case.
std::string lowerText(std::string_view text);

}  // namespace ableton
