// A pull that a crash or a failed step cut off between rewriting the folder and moving its refs
// leaves its journal at "materializing" or "completing": part of the folder's cloud state, which
// every read and save of the folder settles first, finishing the pull or undoing it.
#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/store/cloud/cloud_pull_backup.h"
#include "internal/store/cloud/cloud_records.h"

namespace tamsel {

// The span from rewriting the folder to moving its refs is journaled: the journal's stage
// "materializing" (with the checkpoint written, from its step 1) or "completing", its target
// refs and the cloud's refs ("expectedRefs") are what a later call needs to finish the pull after
// a crash. Before step 2 the restore may not have happened; the folder itself tells.
inline constexpr const char* kCloudPullMaterializing = store::kCloudPullMaterializingStage;
inline constexpr const char* kCloudPullCompleting = store::kCloudPullCompletingStage;

// Moves the folder's refs to the pulled ones, keeping local heads the cloud's do not contain as
// ideas of their own (listed in backups when asked for), and records the cloud's refs as synced.
base::Error finishPullRefs(const std::string& root, const std::vector<store::CloudRef>& targetRefs,
                           const std::vector<store::CloudRef>& cloudRefs,
                           std::vector<store::CloudPullBackup>* backups);

// Finishes or drops the journal of a pull that stopped between rewriting the folder and moving
// its refs; the caller holds the folder's registration and transfer lock. True when the pull was
// finished (the folder took the pulled heads).
base::Result<bool> finishInterruptedPull(const std::string& root);

// A pull of the folder runs (here or in another process).
inline constexpr base::ErrorKind kCloudPullRunning{"cloud pull running"};
// A save after a pull a crash cut off was settled (by any request), with nothing changed since.
inline constexpr base::ErrorKind kNothingNewToSave{"nothing new to save"};

// Finishes a pull that stopped after it began rewriting the folder (a crash, a failed step)
// when no pull of the folder runs: the folder ends with the pulled files and heads, or keeps its
// old ones, and the journal goes. True when the folder took the pulled heads; kCloudPullRunning
// when a running pull owns the journal.
base::Result<bool> finishInterruptedCloudPull(const std::string& projectRoot);

// What every read and save of a folder does first (the status and save routes and commands,
// cloud status, sync and publish): finishes a pull a crash cut off. A read goes on while a pull
// runs; a save is refused then (kCloudPullRunning), and when the folder holds no change after
// the cut-off pull was settled (kNothingNewToSave): that checkpoint would reach the cloud as new
// work at the next sync, or leave the folder diverged from it.
enum class folderUse { reading, saving };
base::Error settleInterruptedCloudPull(const std::string& projectRoot, folderUse use);

}  // namespace tamsel
