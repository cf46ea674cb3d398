// Whole-file reads and writes of this folder, with the file system's own error texts.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace daw {

// The whole content of a regular file ("open <path>: ..." or "read <path>: ..." on failure).
base::Result<std::string> readFileBytes(const std::string& path);

// Writes the file whole: the data goes to a temporary file beside it, which then replaces the
// file by a rename. An existing file keeps its content until the new one is complete, and a
// symbolic link or hard link in the file's place is replaced, never written through.
base::Error writeFileBytes(const std::string& path, std::string_view data, unsigned mode);

// The same inside an open folder: name is one path element in dirfd, shownPath names the file
// in errors (also for failures on the temporary file), and fill writes the content to the
// temporary file's descriptor.
base::Error replaceFileAt(int dirfd, const std::string& name, const std::string& shownPath, unsigned mode,
                          const std::function<base::Error(int fd)>& fill);

// Writes all of data to fd; path names the file in errors.
base::Error writeAll(int fd, std::string_view data, const std::string& path);

// True when the path holds a NUL byte, which the system calls would silently cut it at.
bool hasNul(std::string_view path);

// Creates the folder and its missing ancestors with the given mode; existing folders are fine.
base::Error makeDirs(const std::string& path, unsigned mode);

}  // namespace daw
