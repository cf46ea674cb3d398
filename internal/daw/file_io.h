// Whole-file reads and writes of this folder, with the file system's own error texts.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace daw {

// The whole content of a regular file ("open <path>: ..." or "read <path>: ..." on failure).
base::Result<std::string> readFileBytes(const std::string& path);

// Creates or truncates the file with the given mode and writes the data. A symbolic link in the
// file's place is not followed.
base::Error writeFileBytes(const std::string& path, std::string_view data, unsigned mode);

// True when the path holds a NUL byte, which the system calls would silently cut it at.
bool hasNul(std::string_view path);

// Creates the folder and its missing ancestors with the given mode; existing folders are fine.
base::Error makeDirs(const std::string& path, unsigned mode);

}  // namespace daw
