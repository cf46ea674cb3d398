// Recovery of an interrupted in-place restore. It reads the journal the restore left and brings
// the project folder back to a whole state: a restore that had put every new item in place is
// finished; any other is undone and the project's previous items come back from the backup
// folder. Recovery deletes only restored items it finds unchanged (same sizes and same content),
// partial copies, and the leftovers of a move whose complete copy exists at the other place;
// anything else in the way is moved aside into a conflict or parking folder, never deleted.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/store/restore/journal.h"

namespace store {

// Used by store::Init: takes restore.lock without waiting and does nothing while it is busy.
base::Error recoverInterruptedRestore(const std::string& projectFolder);
// The same for a caller that holds restore.lock.
base::Error recoverInterruptedRestoreLocked(const std::string& projectFolder);
base::Error undoInterruptedRestore(const std::string& projectFolder, restoreJournal& journal);

// The parking folder of one recovery run, made on first use in the store's tmp folder.
class parkingFor {
 public:
  explicit parkingFor(std::string parent) : parent_(std::move(parent)) {}
  base::Result<std::string> folder();
  // The folder made so far, "" when none was needed.
  const std::string& made() const { return made_; }

 private:
  std::string parent_;
  std::string made_;
};

std::vector<base::Error> putBackProjectItems(const std::string& projectFolder, const std::string& source,
                                             bool movingOut, const std::string& conflict,
                                             const std::string& interrupted,
                                             const std::function<base::Error(const std::string&)>& beforeMove,
                                             parkingFor& parking);
// a is a complete copy of b: same types throughout, every entry of b in a with the same size.
bool landedCopy(const std::string& a, const std::string& b);
// The item is exactly what the restore wrote: every path listed with its size, every regular
// file with its content id. Without both tables nothing is unchanged.
bool holdsOnly(const std::string& projectFolder, const std::string& name, const std::map<std::string, int64_t>* sizes,
               const std::map<std::string, std::string>* contents);

// Runs the finishing step the journal names for a folder whose new contents are in place.
base::Error finishReplacedProject(const std::string& projectFolder, const restoreJournal& journal);

struct CompletedReplacement {
  std::vector<std::string> keptAside;  // see putBackLeftOutItems (left_out_items.h)
  bool conflictKept = false;           // the conflict folder holds something and is recorded
};
// The last step of a replacement whose finishing step has run, the same for the restore and for
// a recovery: the journal first says so ("finished"), then what the scan never saves (Backup
// sets, .asd files) goes back from the backup folder, what cannot go back is recorded for the
// folder's notices, and only then does the journal go. Killed anywhere in it, the next opening
// of the store runs it again; the finishing step never runs over the files that came back.
base::Result<CompletedReplacement> completeReplacedProject(const std::string& projectFolder, restoreJournal& journal);

}  // namespace store
