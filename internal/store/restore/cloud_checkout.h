// Checking a checkpoint out for a cloud ref (idea): into a new folder that becomes a complete
// project of its own, or in place.
#pragma once

#include <string>

#include "internal/base/error.h"
#include "internal/store/cloud/cloud_refs.h"
#include "internal/store/records/commit.h"
#include "internal/store/restore/in_place.h"

namespace store {

// For both the caller opens the store first (Init, internal/store/init.h).
// Restores into the new folder, copies the repository into it and makes the ref its current idea.
base::Result<Commit> ExportCloudCheckout(const std::string& projectFolder, const std::string& reference,
                                         const std::string& dest, const std::string& refName);
RestoreInPlaceResult ApplyCloudCheckoutInPlace(const std::string& projectFolder, const std::string& reference,
                                               const std::string& refName, const ReadyCopies* ready = nullptr,
                                               const PlannedFolder* planned = nullptr);

}  // namespace store
