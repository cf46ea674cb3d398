// The journal of an in-place restore and the records beside it, in the project folder's own
// store: restore-journal.json (the phase reached and the folders involved), restore-files.json
// (what the stage held: path -> size, -1 for a folder), restore-contents.json (path -> content id
// of every regular file the stage held) and the lock file restore.lock.
//
// A journal names its folders only by plain names, resolved inside the store's tmp folder, so a
// damaged or hostile journal can never make recovery touch anything outside that folder.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"
#include "internal/store/fs/durable.h"

namespace store {

using restorePhase = std::string;
inline constexpr const char* kPhaseStaging = "staging";
inline constexpr const char* kPhaseMovingOut = "moving-out";
inline constexpr const char* kPhaseMovingIn = "moving-in";
inline constexpr const char* kPhaseReplaced = "replaced";
inline constexpr const char* kPhaseUndoing = "undoing";

// Which finishing step a replacement runs once the new contents are in place, so that recovery
// runs the same one: empty for a checkout, "convert" for a conversion into another DAW.
inline constexpr const char* kFinishConvert = "convert";

struct restoreJournal {
  int64_t Version = 1;
  restorePhase Phase;
  std::string Stage;
  std::string Backup;
  std::string ConflictBackup;
  std::vector<std::string> Restored;
  std::string Moving;
  std::string Ref;
  // The finishing step and what a conversion's step needs; all left out for a checkout.
  std::string Finish;        // "finish"
  std::string CheckpointID;  // "checkpointId"
  std::string TargetDAW;     // "targetDaw"
  std::string Document;      // "document": the written project document, relative to the folder
  // "finished", phase "replaced" only: the finishing step has run and the DAW's own files are
  // going back from the backup folder; recovery then never runs the finishing step over them.
  // A journal without it (an older build's) runs the finishing step first, as before.
  bool Finished = false;

  struct Folders {
    std::string stage;
    std::string backup;
    std::string conflict;
  };
  // The folders' paths in the store's tmp folder; a name that is not plain yields "".
  Folders folders(const std::string& projectFolder) const;
};
void writeJSON(base::json::Writer& w, const restoreJournal& v);
base::Error readJSON(const base::json::Value& v, restoreJournal& out);

std::string restoreJournalPath(const std::string& projectFolder);
std::string restoredFilesPath(const std::string& projectFolder);
std::string restoredContentsPath(const std::string& projectFolder);
// Creates the folder's .tamsel first.
base::Result<std::string> restoreLockPath(const std::string& projectFolder);
// The store's tmp folder: "tmp" in the store of the repository the folder belongs to.
std::string restoreTmpFolder(const std::string& projectFolder);

base::Error writeRestoreJournal(const std::string& projectFolder, restoreJournal& journal);
// Removes the journal, then the size and content tables; a missing file counts as removed.
base::Error clearRestoreJournal(const std::string& projectFolder);

// Top-level names of a folder except store items, in name order.
base::Result<std::vector<std::string>> projectItemNames(const std::string& folder);
int64_t itemSize(const FileInfo& info);
// Every path under the named items, relative to the folder, with itemSize.
base::Result<std::map<std::string, int64_t>> itemSizes(const std::string& folder, const std::vector<std::string>& names);
// The content id of every regular file under the named items; known ids (relative path -> id)
// are taken as they are instead of reading the file. With sizes, the same walk also gives
// itemSizes' table. With placed (relative path -> the record a file of known was written or
// linked with, in a folder nobody else writes), such a file below a top-level item is not even
// looked at: the record gives its size.
base::Result<std::map<std::string, std::string>> itemContents(const std::string& folder,
                                                              const std::vector<std::string>& names,
                                                              const std::map<std::string, std::string>& known,
                                                              std::map<std::string, int64_t>* sizes = nullptr,
                                                              const std::map<std::string, FileInfo>* placed = nullptr);

// A new folder (0700) in parent named by pattern with its "*" replaced by a random text.
base::Result<std::string> makePatternFolder(const std::string& parent, const std::string& pattern);

}  // namespace store
