// Placing a set's file references inside the project folder. The paths are compared by text
// only (no file is looked at), with "/" as the separator, so a set reads the same on every
// machine whatever exists on disk.
#pragma once

#include <string>
#include <string_view>

#include "internal/ableton/model.h"

namespace ableton {

// The folder made absolute against the working folder and cleaned; empty when it is empty or
// the working folder cannot be found.
std::string absoluteProjectFolder(std::string_view folder);

// The reference's path relative to the project folder (absolute and clean, or empty for none):
// its relative path when that stays inside the folder, else its absolute path when that lies
// inside the folder; empty otherwise. A library-relative device reference has no usable
// relative path: it names a file of a library, not of the project.
std::string referenceProjectPath(const FileReference& ref, bool deviceReference, const std::string& projectFolder);

}  // namespace ableton
