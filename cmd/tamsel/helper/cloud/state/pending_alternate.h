// Whether a publication as alternate is left unfinished in the folder's store: every sync,
// cancel, pull and link of the folder, and its cloud status, wait for its recovery while it is.
#pragma once

#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/store/cloud/cloud_alternate_publish.h"

namespace tamsel {

// The record of an unfinished publication (not completed), or none.
base::Result<std::optional<store::CloudAlternatePublication>> pendingCloudAlternateRecord(const std::string& root);

// Whether the folder's store holds an alternate publication the cloud accepted but this computer
// has not finished applying.
base::Result<bool> pendingCloudAlternate(const std::string& root);

}  // namespace tamsel
