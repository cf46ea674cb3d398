// Display names of the DAW-neutral session taken from file paths and names that may be blank.
#pragma once

#include <string>
#include <string_view>

namespace daw {

// The base name of a path without its extension; the fallback when that is empty or only
// white space.
std::string safeDisplayName(std::string_view path, std::string_view fallback);
// The first text unless it is empty or only white space, else the second.
std::string fallbackName(std::string_view name, std::string_view fallback);

}  // namespace daw
