// Path helpers of a set's file references.
#include "internal/ableton/file_reference.h"

#include <string>
#include <string_view>

#include "internal/base/unicode.h"

namespace ableton {

bool FileReference::LibraryRelative() const {
  // Types 0, 1 and 3 place the file by absolute path, beside the project or in no known
  // place; every other type is relative to a library (the user library or a pack).
  std::string_view type = base::trimSpace(RelativePathType);
  return !type.empty() && type != "0" && type != "1" && type != "3";
}

std::string FileReference::bestPath() const {
  if (!ProjectPath.empty()) return ProjectPath;
  if (!RelativePath.empty()) return RelativePath;
  return Path;
}

}  // namespace ableton
