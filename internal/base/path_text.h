// Lexical path helpers ("/" separators, UTF-8, no link resolution): they work on the text alone,
// so a path reads the same on every machine whatever exists on disk.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace base {

// The shortest lexically equal path: repeated "/" collapsed, "." removed, "x/.." removed,
// ".." at the root dropped; "" becomes ".".
std::string cleanPath(std::string_view path);
// a + "/" + b, cleaned; an empty element is skipped.
std::string joinPath(std::string_view a, std::string_view b);
// The last element ("." for an empty path, "/" for the root).
std::string baseName(std::string_view path);
// The file name a reference read from a project names: the text after its last "/" or "\\". A
// project saved on Windows names its files with either separator, and a drive letter or a
// share never leaves its name.
std::string referenceBaseName(std::string_view reference);
// The text from the last "." of the last path element to the end, the dot included; empty
// when the last element holds no dot.
std::string_view pathExt(std::string_view path);
// Everything but the last element, cleaned.
std::string dirName(std::string_view path);
bool isAbsPath(std::string_view path);
// Made absolute against the working folder and cleaned.
Result<std::string> absPath(std::string_view path);
// The relative path from base to target, both made absolute; fails when there is none.
Result<std::string> relPath(std::string_view base, std::string_view target);

}  // namespace base
