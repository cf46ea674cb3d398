// Display names of the DAW-neutral session taken from file paths and names that may be blank.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace daw {

// The base name of a path without its extension; the fallback when that is empty or only
// white space.
std::string safeDisplayName(std::string_view path, std::string_view fallback);
// The first text unless it is empty or only white space, else the second.
std::string fallbackName(std::string_view name, std::string_view fallback);

// What a conversion left out is told in one line of a reply: a count with its noun in the right
// number ("1 pattern", "3 patterns"), and the first few names followed by how many more.
std::string countedNoun(size_t n, std::string_view one, std::string_view many);
std::string someNames(const std::vector<std::string>& names, size_t shown = 3);

}  // namespace daw
