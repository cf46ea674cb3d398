// The helper keeps the head's stored set models decoded, so that the status after an edit diffs
// against them at once. A model is decoded in full only on the process's one background reader,
// after a status: never beside the set's own model, which a status holds while it reads the set
// (both at once took more than twice the set's XML in memory). A status that finds the head's
// model not decoded yet reads it beside the set's model instead (change_lists.h), sharing what
// did not change.
#pragma once

#include <cstddef>
#include <string>

#include "internal/store/records/commit.h"

namespace store {

// In a process that keeps head models decoded: starts reading the head's model of a set, on the
// process's one background reader, unless it is decoded already; called by a status that took the
// set from the head unread (a window just opened) or compared it with the head's model read
// beside it (a helper started after an edit). The status after the producer's next edit then
// finds the head's model decoded.
// The reader lives as long as the process; reads run one at a time.
void readHeadModelInBackground(const std::string& projectFolder, const AbletonSetEntry& set);

// Held by every status while it runs: the background reader starts no read until none runs, so a
// status never shares the processor with a read meant for the next one, nor holds the set's model
// beside a head's model being decoded.
class StatusInProgress {
 public:
  StatusInProgress();
  ~StatusInProgress();
  StatusInProgress(const StatusInProgress&) = delete;
  StatusInProgress& operator=(const StatusInProgress&) = delete;
};

// How many reads are queued, not started (for tests).
size_t headModelReadsWaiting();

}  // namespace store
