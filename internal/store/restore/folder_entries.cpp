/*
 * Folds a list of failures into one error and tests whether a name stays within its folder.
 */
#include "internal/store/restore/folder_entries.h"

namespace store {

base::Error joinErrors(const std::vector<base::Error>& errors) {
  base::Error first;
  std::string text;
  for (const base::Error& err : errors) {
    if (!err) continue;
    // Kept as the wrapped cause; successes in the list are skipped.
    if (!first) first = err;
    if (!text.empty()) text += "\n";
    text += err.message();
  }
  if (!first) return {};
  return base::Error::Wrap(text, first);
}

bool plainEntryName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace store
