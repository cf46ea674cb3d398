#include "internal/store/cloud/cloud_storage_upkeep.h"

#include <cstdio>

#include "internal/store/cloud/cloud_storage.h"

namespace store {

void compactCloudStorage(const std::string& projectFolder) {
  // The receipt is read once: without a sound one of the current link there is nothing to do.
  if (!currentCloudStorageReceipt(projectFolder).ok()) return;
  if (base::Error err = compactCheckedCloudObjects(projectFolder)) {
    std::fprintf(stderr, "cloud storage cleanup deferred: %s\n", err.message().c_str());
  }
}

}  // namespace store
