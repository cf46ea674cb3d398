/*
 * Picks and joins names for display. A path is cut to its base name and then goes through the same
 * blank test as a plain name, so one fallback rule serves both.
 */
#include "internal/daw/display_name.h"

#include "internal/base/path_text.h"
#include "internal/base/unicode.h"

namespace daw {

std::string safeDisplayName(std::string_view path, std::string_view fallback) {
  const std::string file = base::referenceBaseName(path);
  const std::string_view ext = base::pathExt(file);
  return fallbackName(std::string_view(file).substr(0, file.size() - ext.size()), fallback);
}

std::string fallbackName(std::string_view name, std::string_view fallback) {
  // Trimming only decides the choice; a name that is kept keeps its outer blanks.
  if (base::trimSpace(name).empty()) return std::string(fallback);
  return std::string(name);
}

std::string countedNoun(size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string someNames(const std::vector<std::string>& names, size_t shown) {
  std::string out;
  // Five names with shown at 3 give "a, b, c and 2 more".
  for (size_t i = 0; i < names.size() && i < shown; ++i) out += (i == 0 ? "" : ", ") + names[i];
  if (names.size() > shown) out += " and " + std::to_string(names.size() - shown) + " more";
  return out;
}

}  // namespace daw
