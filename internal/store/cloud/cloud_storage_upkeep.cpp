#include "internal/store/cloud/cloud_storage_upkeep.h"

#include <cstdio>

#include "internal/store/cloud/cloud_storage.h"

namespace store {

void compactCloudStorage(const std::string& projectFolder) {
  if (CloudStorageOrigin(projectFolder).empty()) return;
  if (base::Error err = CompactCloudObjects(projectFolder)) {
    std::fprintf(stderr, "cloud storage cleanup deferred: %s\n", err.message().c_str());
  }
}

}  // namespace store
