// Small helpers of the restore code: joined failure lists and plain entry names.
#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"

namespace store {

// Every failure on its own line, in order; success for an empty list. The first failure's kinds
// stay testable.
base::Error joinErrors(const std::vector<base::Error>& errors);
// A name that can only name an entry of one folder: not empty, ".", ".." and without "/".
bool plainEntryName(const std::string& name);

}  // namespace store
