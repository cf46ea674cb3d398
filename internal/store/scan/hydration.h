// Completing a compact downloaded checkout: its working files are copies of objects the snapshot
// library lacks, listed in S/checkout-cache.json (records/download_validation.h).
#pragma once

#include <string>

#include "internal/base/error.h"
#include "internal/store/records/download_validation.h"

namespace store {

// Copies each working file that S/checkout-cache.json lists, when it still has its listed size
// and content, into the snapshot library, then shrinks or removes the record. A folder without
// the record is not a compact checkout: success, nothing done. The record and its checkpoint are
// checked whole before anything changes; a folder that shares another folder's store is refused.
base::Error hydrateDownloadCheckout(const std::string& projectFolder);
// Copies one working file into the library through a temporary file in the folder's store,
// hashing it in the same pass; false (no error) when its size or content no longer match.
base::Result<bool> hydrateDownloadObject(const std::string& projectFolder, const std::string& workingPath,
                                         const checkoutCacheFileEntry& entry);

}  // namespace store
