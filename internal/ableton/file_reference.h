// A set's reference to a sample or device patch file, as the set model keeps it (model.h).
#pragma once

#include <string>

namespace ableton {

// A reference to a sample or device patch file as stored in the set.
struct FileReference {
  std::string RelativePathType;
  std::string RelativePath;
  std::string Path;
  std::string Type;
  std::string LivePackName;
  std::string LivePackID;
  std::string OriginalFileSize;
  std::string OriginalCRC;
  std::string SourceHint;
  // Derived: the file's path relative to the project folder; empty when it lies outside it or
  // cannot be placed.
  std::string ProjectPath;

  // True when the trimmed RelativePathType is set and is none of "0", "1" and "3" (the file
  // lives in a library rather than beside the project).
  bool LibraryRelative() const;
  // The first non-empty of ProjectPath, RelativePath and Path.
  std::string bestPath() const;

  bool operator==(const FileReference&) const = default;
};

}  // namespace ableton
