// Small helpers on "/"-separated path texts, shared by the readers and writers of this folder.
// They work on the text alone and never touch the file system.
#pragma once

#include <string>
#include <string_view>

namespace daw {

// The last element of the path after trailing slashes are removed; "." for an empty path and
// "/" for a path of slashes only.
std::string pathBase(std::string_view path);
// The text from the last "." of the last path element to the end, the dot included; empty
// when the last element holds no dot.
std::string_view pathExt(std::string_view path);
// The path made lexically clean: "." elements and doubled slashes removed, ".." resolved
// against earlier elements; "." for an empty result.
std::string cleanPath(std::string_view path);
// The base name of a path without its extension; the fallback when that is empty or only
// white space.
std::string safeDisplayName(std::string_view path, std::string_view fallback);
// The first text unless it is empty or only white space, else the second.
std::string fallbackName(std::string_view name, std::string_view fallback);

}  // namespace daw
