// Keeping local snapshots reachable when a pull moves an idea to the cloud's head. Where the
// folder's head of an idea is not in the history of the cloud head it is about to take, the
// snapshots made only here would drop out of that idea's history: they are kept as a new idea of
// their own, pointing at the old head, before the refs move.
#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/store/cloud/cloud_records.h"
#include "internal/store/ideas/ideas.h"

namespace store {

// The suffix of a backup idea's name.
inline constexpr const char* kCloudPullBackupSuffix = " (local before pull)";

// The name, or the name followed by " 2", " 3"... that no idea of the config uses yet.
std::string unusedIdeaName(const ideaConfig& config, const std::string& base);

// One idea made to keep an old head.
struct CloudPullBackup {
  std::string ideaID;    // the idea whose head moves
  std::string backupID;  // the new idea
  std::string name;      // the new idea's name
  std::string headID;    // the old head it keeps
};

// Makes a backup idea for every ref whose local head the new head does not descend from; the
// checkpoint records between them must be on disk. Nothing is made for refs that only move forward.
// With unlessKept, nor for a head another idea already points at: a pull finished again after an
// interruption makes no second backup of the same snapshots.
base::Result<std::vector<CloudPullBackup>> KeepLocalHeadsBeforeCloudRefs(const std::string& projectFolder,
                                                                         const std::vector<CloudRef>& refs,
                                                                         bool unlessKept = false);

// The refs that only move forward here: those whose local head is empty or lies in the history
// of the cloud head. A pull that opens the cloud latest in another folder takes only these for
// the folder it came from, leaving that folder's own lines of work as they are.
base::Result<std::vector<CloudRef>> CloudRefsMovingForward(const std::string& projectFolder,
                                                           const std::vector<CloudRef>& refs);

}  // namespace store
