// Conversion of a checkpoint into the other DAW's project, into a new folder or in place.
#pragma once

#include <string>

#include "internal/base/error.h"
#include "internal/store/restore/journal.h"

namespace store {

// The finishing step of an in-place conversion, run once the converted contents are in place
// (and again by recovery): the folder's workspace for the ref, then the conversion marker.
base::Error finishConvertedCheckoutInPlace(const std::string& projectFolder, const restoreJournal& journal);

}  // namespace store
