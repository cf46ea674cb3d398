// The names of the store's folders that every layer builds paths from.
#pragma once

namespace store {

inline constexpr const char* kStoreDirName = ".tamsel";
inline constexpr const char* kLibraryDirName = "pelmo";

}  // namespace store
