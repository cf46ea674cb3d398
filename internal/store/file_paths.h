// Lexical path helpers of the store ("/" separators, UTF-8, no link resolution).
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace store {

// The shortest lexically equal path: repeated "/" collapsed, "." removed, "x/.." removed,
// ".." at the root dropped; "" becomes ".".
std::string cleanPath(std::string_view path);
// a + "/" + b, cleaned; an empty element is skipped.
std::string joinPath(std::string_view a, std::string_view b);
// The last element ("." for an empty path, "/" for the root).
std::string baseName(std::string_view path);
// Everything but the last element, cleaned.
std::string dirName(std::string_view path);
bool isAbsPath(std::string_view path);
// Made absolute against the working folder and cleaned.
base::Result<std::string> absPath(std::string_view path);
// The relative path from base to target, both made absolute; fails when there is none.
base::Result<std::string> relPath(std::string_view base, std::string_view target);

}  // namespace store
