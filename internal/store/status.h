// The status of a project folder: what changed since the head checkpoint of its current idea,
// computed without storing anything.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/ableton/semantic_change.h"
#include "internal/base/error.h"
#include "internal/daw/session.h"
#include "internal/store/scan/change_lists.h"

namespace store {

struct Status {
  std::string LatestID;
  daw::Kind SourceDAW;
  std::vector<FileChange> FileChanges;
  std::vector<std::string> SemanticChanges;
  std::vector<ableton::SemanticChange> SemanticChangeDetails;
  std::vector<std::string> ParseErrors;
  std::vector<std::string> Notices;
};

// Whether the status lists any change: a file, or a sentence (a set edit its sentences describe is
// not listed as a file as well).
bool statusHasChanges(const Status& status);

// A folder without a store is scanned like any other: every file is added.
base::Result<Status> GetStatus(const std::string& projectFolder);
// The same answer, shared: while the folder's kept answer stands (nothing in it changed), every
// call returns that one object, so a caller may keep what it made of it beside the pointer.
base::Result<std::shared_ptr<const Status>> GetSharedStatus(const std::string& projectFolder);
// Whether the folder's files are those of the checkpoint, as the status compares them: no file
// and no sentence differs (a set that is the copy a restore or pull wrote of the checkpoint's set
// counts as the same).
base::Result<bool> FolderHoldsCheckpoint(const std::string& projectFolder, const std::string& checkpointID);

}  // namespace store
