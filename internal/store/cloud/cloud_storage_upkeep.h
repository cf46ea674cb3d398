// Upkeep after a transfer that must never fail it: removing local copies of blobs the cloud
// now holds. A failure is written to standard error (the helper's log) and waits for next time.
#pragma once

#include <string>

namespace store {

// Nothing when the project has no storage origin; else CompactCloudObjects.
void compactCloudStorage(const std::string& projectFolder);

}  // namespace store
