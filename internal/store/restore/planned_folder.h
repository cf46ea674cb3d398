// What a project folder held when a rewrite of it was planned. An in-place rewrite moves every
// item of the folder aside; a file the producer wrote or saved after the plan (a recording, a
// save of the set) would go with them unnoticed. The rewrite compares the folder with its plan
// right before and right after moving the items aside, and stops, putting everything back, when
// anything appeared, changed or went. What status never reports (Live's analysis files and Backup
// copies, system files) is left out of both the plan and the comparison.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace store {

// One entry as planned: its type and, for everything but a folder, its size and modification time.
struct PlannedItem {
  mode_t type = 0;
  int64_t size = 0;
  int64_t mtimeSec = 0;
  int64_t mtimeNsec = 0;
};
// Relative path ("Samples/kick.wav") -> entry, for every entry under the folder but its store items
// and what status never reports.
struct PlannedFolder {
  std::map<std::string, PlannedItem> items;
};

// A rewrite stopped because the folder no longer matched its plan; the folder was left as it was.
inline constexpr base::ErrorKind kFolderChangedSincePlan{"folder changed since the plan"};

base::Result<PlannedFolder> PlanFolderItems(const std::string& folder);

// Which entries' modification times still say whether they changed: all of them, or (after a
// move) all but those under the top-level items that were moved by copying, which got new times.
struct PlanTimes {
  bool compare = true;
  std::set<std::string> newTimes;  // top-level item names
};

// The relative paths under folder that the plan does not hold, or whose type, size or (as times
// says) modification time differ, then the entries of the plan that are gone: a rewrite would
// bring a removed file back.
base::Result<std::vector<std::string>> ItemsChangedSincePlan(const std::string& folder, const PlannedFolder& plan,
                                                             const PlanTimes& times);

// Success when nothing changed; else an error of kind kFolderChangedSincePlan naming the paths.
base::Error RefuseItemsChangedSincePlan(const std::string& folder, const PlannedFolder& plan, const PlanTimes& times);

}  // namespace store
