// The changes of every checkpoint a history listing shows, for the full history the helper
// answers. A checkpoint record is named by its content and so is its first parent's, so the
// changes of a checkpoint against its parent never change once every set model they rest on has
// been read: they are kept by checkpoint, and a history asked again computes only the
// checkpoints it has not met (a poll of an unchanged history reads no record at all).
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/base/error.h"
#include "internal/store/records/history.h"
#include "internal/store/scan/change_lists.h"

namespace store {

using SharedCheckpointChanges = std::shared_ptr<const CheckpointChanges>;

// Computed changes by project folder and checkpoint id, at most maxBytes of them (about: their
// texts and records), the least recently used dropped first. Thread-safe.
class checkpointChangesCache {
 public:
  explicit checkpointChangesCache(size_t maxBytes) : maxBytes_(maxBytes) {}

  SharedCheckpointChanges find(const std::string& folder, const std::string& id);
  // Not kept when larger than the whole bound.
  void keep(const std::string& folder, const std::string& id, SharedCheckpointChanges changes);
  // How many checkpoints' changes were computed for a listing (kept or not), and the bytes kept.
  void noteComputed();
  uint64_t computed();
  size_t bytes();

 private:
  struct Entry {
    std::string key;
    SharedCheckpointChanges changes;
    size_t bytes = 0;
  };
  std::mutex mu_;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
  size_t maxBytes_;
  size_t bytes_ = 0;
  uint64_t computed_ = 0;
};

// The helper's instance: a few times what a long history's changes take; never destroyed.
checkpointChangesCache& processCheckpointChangesCache();

// The changes of each checkpoint of listing (History's order, newest first, as
// SharedHistorySummaries gives it), in its order: kept ones as they are, the others each against
// the next one listed, its first parent, under one lease of the cloud object cache (taken only
// when something is computed). A checkpoint alone (a listing of one) is compared with its parent
// read from the store.
base::Result<std::vector<SharedCheckpointChanges>> ChangesForHistory(
    const std::string& projectFolder, const HistorySummaries& listing,
    checkpointChangesCache& cache = processCheckpointChangesCache());

// The current idea's listing (SharedHistorySummaries) with the changes of each checkpoint in it
// (ChangesForHistory's). The records the listing reads from the store are compared as the walk
// meets them, each with the next one, its first parent: a history met for the first time reads
// each record once and holds two at most.
struct HistoryWithChanges {
  std::shared_ptr<const HistorySummaries> listing;
  std::vector<SharedCheckpointChanges> changes;  // one for each listed checkpoint, in its order
};
base::Result<HistoryWithChanges> FullHistory(const std::string& projectFolder,
                                             checkpointChangesCache& cache = processCheckpointChangesCache());

}  // namespace store
