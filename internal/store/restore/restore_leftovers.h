// What in-place restores leave in the store's tmp folder for one project folder: the backups of
// its previous contents, and conflict folders holding items that were in the way (files the DAW
// saved while a restore was interrupted, for example). Both are the producer's data and are never
// removed blindly; this record, restore-leftovers.json in the folder's own store, says which are
// this folder's. It names folders by plain names only, resolved inside the store's tmp folder.
//
// Backups are bounded: the latest of a folder is always kept; once a later restore of the folder
// has succeeded, an older backup goes only when every file in it is a verified object of the
// store or the very file (one file, linked into both) the latest backup holds at the same place.
// Kept conflict folders are reported by checkpoints and status until they are emptied, and so
// are the DAW's own files a restore could not put back, until none is left in their backup.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"

namespace store {

struct restoreLeftovers {
  int64_t Version = 1;                 // "version"
  std::vector<std::string> Backups;    // "backups", oldest first
  std::vector<std::string> Conflicts;  // "conflicts"
  // "keptAside": backup folder name -> project paths of the DAW's files that stayed in it.
  std::map<std::string, std::vector<std::string>> KeptAside;
};
void writeJSON(base::json::Writer& w, const restoreLeftovers& v);
base::Error readJSON(const base::json::Value& v, restoreLeftovers& out);

std::string restoreLeftoversPath(const std::string& projectFolder);

// After a successful in-place restore, under restore.lock: records its backup as the folder's
// latest and removes older backups the store holds completely. Failures only keep backups.
void keepLatestRestoreBackup(const std::string& projectFolder, const std::string& backupPath);
// Records a conflict folder when it holds something; an empty one is removed. Returns whether it
// was kept. Under restore.lock.
bool keepConflictFolder(const std::string& projectFolder, const std::string& conflictPath);
// Records the DAW's files a restore left in its backup folder (putBackLeftOutItems), so that
// status and checkpoints name them even when the run that put the rest back was a recovery, or
// died before it could tell anyone. Entries with nothing left in their folder go. Under
// restore.lock.
void recordKeptAside(const std::string& projectFolder, const std::string& backupPath,
                     const std::vector<std::string>& keptAside);
// True when every entry under the folder is a folder or a regular file whose content is a
// verified object in the project's store, or (with latestBackup) the very file that folder holds
// at the same place; anything else (a link, an unreadable entry) is false.
bool heldByStore(const std::string& projectFolder, const std::string& folder, const std::string& latestBackup = "");
// What a checkpoint or status tells the producer about restores of the folder: that one was
// interrupted and is still to be finished or undone, each recorded conflict folder that still
// holds something, and the DAW's files still kept aside in a backup folder.
std::vector<std::string> restoreStateNotices(const std::string& projectFolder);

}  // namespace store
