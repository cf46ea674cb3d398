// Listing a folder's entry names, for walks that must visit entries in a fixed order.
#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"

namespace store {

// The names in the folder except "." and "..", sorted byte for byte. Errors of opening or reading
// the folder are returned (the not-found kind for a missing folder).
base::Result<std::vector<std::string>> sortedDirectoryNames(const std::string& dir);

}  // namespace store
