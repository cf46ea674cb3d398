// Saving a project folder as a new checkpoint on its current idea, and the change lists of one
// stored checkpoint.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/store/scan/change_lists.h"
#include "internal/store/records/commit.h"

namespace store {

// Scans and stores the folder, writes the checkpoint record and moves the idea's ref to it by
// compare-and-swap. Errors come back as they are, without a context prefix. When given, notices
// receives the scan's notices: what was not saved and why.
base::Result<Commit> SaveCheckpointWithAuthor(const std::string& projectFolder, const std::string& message,
                                              const std::string& authorAccountId, const std::string& authorUsername,
                                              std::vector<std::string>* notices = nullptr);

// The checkpoint a new one builds on; nothing for an empty id. A record that cannot be read, is
// damaged or carries another id stops the save before anything is written.
base::Result<std::optional<Commit>> loadParentCheckpoint(const std::string& projectFolder, const std::string& parentID);

// The changes of the checkpoint a reference names, against its parent.
base::Result<CheckpointChanges> ChangesForCheckpoint(const std::string& projectFolder, std::string_view reference);
// The changes of every checkpoint of a listing along first parents (History's, newest first), in
// its order: under one lease of the cloud object cache and one opening of the store for the whole
// listing (a lease per checkpoint wrote, flushed and trimmed the cache each time), and each
// checkpoint against the next one, its parent already read.
base::Result<std::vector<CheckpointChanges>> ChangesForHistory(const std::string& projectFolder,
                                                               const std::vector<Commit>& history);

}  // namespace store
