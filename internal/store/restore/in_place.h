// In-place restore: the contents of a project folder replaced by a checkpoint while the folder
// keeps its store folder and snapshot library. The previous contents end up in a backup folder in
// the store's tmp folder, whose path the restore returns; the latest backup of a folder is always
// kept, older ones only while they hold something neither the store nor the latest backup holds
// (restore_leftovers.h).
//
// Every step is journaled before it changes the folder (restore-journal.json), so a crash at any
// moment leaves either the old contents or the new ones recoverable; the next opening of the
// store finishes or undoes it. restore.lock serialises in-place restores of one folder.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/store/records/commit.h"
#include "internal/store/restore/journal.h"
#include "internal/store/restore/planned_folder.h"
#include "internal/store/restore/ready_copies.h"

namespace store {

struct RestoreInPlaceResult {
  std::optional<Commit> commit;  // set on success
  std::string backupPath;        // where the previous contents are; see RestoreInPlace
  base::Error error;
  std::string conflictPath;      // on success: the kept folder of items that were in the way, or ""
  std::vector<std::string> keptAside;  // on success: see putBackLeftOutItems (left_out_items.h)
};
// What the scan never saves (Live's Backup folder, .asd files) is moved back to where it was once
// the rewrite is done, as a journaled last step; what could not go back stays in the backup
// folder, is listed, and is named by status until it leaves that folder.
// On failure the backup path is empty, except when a failed move could not be undone or the
// finishing step failed after the new contents were in place: then it names the previous contents.
// Ready copies of the checkpoint's files are moved into the stage instead of copied again.
// With a plan, a folder that no longer matches it is left as it was and the restore fails with
// kFolderChangedSincePlan. The caller opens the store first (Init, internal/store/init.h), which
// finishes or undoes an interrupted restore of the folder before this one starts.
RestoreInPlaceResult RestoreInPlace(const std::string& projectFolder, const std::string& reference,
                                    const std::string& ref, const ReadyCopies* ready = nullptr,
                                    const PlannedFolder* planned = nullptr);

// What a stage step tells the replacement besides filling the stage: content ids it already knows
// (relative path -> id, so those files are not read again) and the finishing step's record.
struct InPlaceStage {
  std::map<std::string, std::string> knownContents;
  // The record of each file of knownContents as the stage step placed it: once the swap is done,
  // a file that still has it is known to hold that content (file_state_index.h).
  std::map<std::string, FileInfo> placed;
  // A time taken before the first of them was placed (file_state_index.h's readFrom).
  base::TimePoint placedFrom{};
  std::string finish;
  std::string checkpointID;
  std::string targetDAW;
  std::string document;
};
using StageStep = std::function<base::Error(const std::string& stage, InPlaceStage& out)>;

// The stage step of RestoreInPlace: writes the checkpoint into the stage and tells the replacement
// what it wrote (so the finishing step records its sets as written).
base::Error stageCheckpoint(const std::string& projectFolder, const std::string& checkpointID, const std::string& stage,
                            const ReadyCopies* ready, InPlaceStage& out);

struct ReplaceResult {
  std::string backupPath;
  base::Error error;
  std::string conflictPath;  // as RestoreInPlaceResult's
  std::vector<std::string> keptAside;  // as RestoreInPlaceResult's
};
// The finishing step is the one the journal names (finishReplacedProject), so a recovery after a
// crash runs exactly the step the interrupted run would have run.
ReplaceResult replaceProjectInPlace(const std::string& projectFolder, const std::string& ref,
                                    const std::string& stagePattern, const StageStep& stageStep,
                                    const PlannedFolder* planned = nullptr);

struct ReplaceContentsResult {
  std::string backupPath;
  std::string conflictPath;
  base::Error error;
};
ReplaceContentsResult replaceProjectContents(const std::string& projectFolder, const std::string& stage,
                                             const std::string& tmp, restoreJournal& journal,
                                             const InPlaceStage& staged, const PlannedFolder* planned = nullptr);

}  // namespace store
