// Copying a project's store folder into a new folder together with the objects its history
// needs, fetching from the cloud what only the cloud holds.
#pragma once

#include <string>

#include "internal/base/error.h"

namespace store {

// Copies the source's store folder to destination/.tamsel with the objects its history needs.
base::Error copyRepository(const std::string& sourceFolder, const std::string& destinationFolder);

}  // namespace store
