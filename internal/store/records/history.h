// The history of a project folder's current idea: its checkpoints along first parents, newest
// first.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/store/records/commit.h"

namespace store {

// A folder without a store has an empty history.
base::Result<std::vector<Commit>> History(const std::string& projectFolder);
// The walk from the idea's ref; it stops at a repeated id, so a cycle cannot loop.
base::Result<std::vector<Commit>> historyForRef(const std::string& projectFolder, const std::string& ideaID);

// One checkpoint as a history listing shows it.
struct CheckpointSummary {
  std::string ID;
  std::string Message;
  std::string CreatedAt;
  int64_t Files = 0;
  // The id the record was read under, its file's name: ID itself unless the record is damaged.
  std::string RecordID;
};
using HistorySummaries = std::vector<CheckpointSummary>;

// The current idea's history as summaries, newest first, for a window that asks for it every few
// seconds. The answer is kept per folder while its idea, head and commits folder stay the same,
// and handed out as that same object (callers may key what they make of it by it); a checkpoint
// record is named by its content, so a new head reads only the records not listed before. With
// read, each record read from the store on the way (not one met in an earlier listing) is handed
// to it whole with the id it was read under, newest first.
using HistoryRecordVisit = std::function<void(const std::string& id, Commit record)>;
base::Result<std::shared_ptr<const HistorySummaries>> SharedHistorySummaries(const std::string& projectFolder,
                                                                             const HistoryRecordVisit& read = nullptr);

// Visits the checkpoints along first parents from head, newest first: visit reads one and gives
// its first parent ("" for none). Stops at a repeated id; a record missing at a downloaded
// folder's history boundary ends the walk, as the older ones were never here.
base::Error walkFirstParents(const std::string& projectFolder, const std::string& head,
                             const std::function<base::Result<std::string>(const std::string& id)>& visit);

}  // namespace store
