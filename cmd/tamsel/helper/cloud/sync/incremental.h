// What a sync must upload: the service says which checkpoints the cloud already holds
// ("negotiateSync"), the store builds the snapshot without them, and objects the service reports
// as needing repair or deleted from its storage go up again when a verified local copy exists.
// The repair scan walks the service's lists a few pages per sync and leaves its position in the
// link record for the next one.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cmd/tamsel/helper/cloud/sync/sync_store.h"
#include "internal/store/cloud/cloud_lookup.h"

namespace tamsel {

inline constexpr size_t kCloudNegotiationIDs = 256;
// However the service answers, negotiation ends after this many ids or requests.
inline constexpr size_t kCloudNegotiationMaxIDs = 16384;
inline constexpr size_t kCloudNegotiationMaxRequests = 64;
inline constexpr size_t kCloudInlineRepairObjects = 16;
inline constexpr int kCloudRepairRequests = 4;
inline constexpr size_t kCloudRepairObjects = 16;

// The link's repair-scan position: its status and cursor when the status is "repair_needed" or
// "deleted", else the start of "repair_needed".
std::pair<std::string, std::string> cloudRepairScanPosition(const store::CloudRemote& remote);

// The snapshot to upload, with the link's repair-scan position moved in memory.
base::Result<cloudSyncSnapshot> buildNegotiatedCloudSnapshot(const store::Context& ctx, const std::string& root,
                                                             store::CloudRemote& remote);

// The verified local copy of an object the service asks for again, under any kind it may be.
std::optional<store::CloudObject> localCloudRepairObject(const store::CloudObjectLookup& lookup,
                                                         const std::string& id, const std::string& kind);

}  // namespace tamsel
