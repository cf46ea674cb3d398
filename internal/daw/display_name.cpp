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
  if (base::trimSpace(name).empty()) return std::string(fallback);
  return std::string(name);
}

}  // namespace daw
