// Small folder helpers of the restore code: sorted listings and joined failure lists.
#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"

namespace store {

// The names of a folder's entries in byte order ("." and ".." left out).
base::Result<std::vector<std::string>> sortedEntryNames(const std::string& dir);
// Every failure on its own line, in order; success for an empty list. The first failure's kinds
// stay testable.
base::Error joinErrors(const std::vector<base::Error>& errors);
// A name that can only name an entry of one folder: not empty, ".", ".." and without "/".
bool plainEntryName(const std::string& name);

}  // namespace store
