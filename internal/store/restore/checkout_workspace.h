// The folder a checkpoint was just written into takes the checkpoint's idea.
#pragma once

#include <string>

#include "internal/base/error.h"

namespace store {

// The last step after a checkpoint's files were written into a folder (in-place restore, its
// recovery, a conversion or a checkout): the folder's workspace record and the ideas file name
// the idea (skipped for an empty id), then the plug-in state in the folder's sets names the
// folder. Stops at the first failure; earlier writes stay.
base::Error finalizeCheckoutWorkspace(const std::string& folder, const std::string& ideaID);

}  // namespace store
