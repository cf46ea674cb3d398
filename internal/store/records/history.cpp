/*
 * Lists the checkpoints of a project folder's current idea by following first parents from the
 * idea's head. historyForRef loads whole commits, while SharedHistorySummaries builds short
 * summaries and keeps them for the process. Both go through walkFirstParents, which decides when a
 * chain ends and when a missing record is an error. The summary cache has two layers: finished
 * lists, valid while head and commits folder stay the same, and single records by path, which let
 * a new head reuse the older part of the chain.
 */
#include "internal/store/records/history.h"

#include <list>
#include <mutex>
#include <set>
#include <unordered_map>

#include "internal/base/path_text.h"
#include "internal/store/records/download_validation.h"
#include "internal/store/fs/durable.h"
#include "internal/store/ideas/ideas.h"
#include "internal/store/records/store_format.h"
#include "internal/store/ideas/project_handle.h"
#include "internal/store/records/refs.h"

namespace store {

base::Result<std::vector<Commit>> History(const std::string& projectFolder) {
  auto project = openProject(projectFolder);
  if (!project.ok()) return project.error();
  // The format is checked before the idea or its ref is read, so a store that fails the check
  // gives an error, not a partial history.
  if (base::Error err = checkStoreFormat(project->storeRoot())) return err;
  auto idea = project->ideaID();
  if (!idea.ok()) return idea.error();
  return historyForRef(project->folder(), *idea);
}

base::Error walkFirstParents(const std::string& projectFolder, const std::string& head,
                             const std::function<base::Result<std::string>(const std::string& id)>& visit) {
  std::set<std::string> seen;
  std::string last;
  std::string current = head;
  // Ends at an empty parent or at an id already in seen. With A's parent B and B's parent A, it
  // visits A and B once and stops.
  while (!current.empty() && seen.insert(current).second) {
    auto parent = visit(current);
    if (!parent.ok()) {
      // Only a not-found record right after the boundary checkpoint ends the walk quietly. If head
      // itself is missing, last is still empty and the error is returned, as is any other kind of
      // failure.
      if (parent.error().is(base::kNotFound) && !last.empty() && isDownloadHistoryBoundary(projectFolder, last)) {
        return {};
      }
      return parent.error();
    }
    last = current;
    current = *parent;
  }
  return {};
}

base::Result<std::vector<Commit>> historyForRef(const std::string& projectFolder, const std::string& ideaID) {
  auto ref = readRef(projectFolder, ideaID);
  if (!ref.ok()) return ref.error();
  std::vector<Commit> out;
  base::Error err = walkFirstParents(projectFolder, *ref, [&](const std::string& id) -> base::Result<std::string> {
    auto commit = LoadCommit(projectFolder, id);
    // The error is passed on unchanged, because walkFirstParents tests its kind to recognise a
    // missing record.
    if (!commit.ok()) return commit.error();
    out.push_back(std::move(commit).value());
    // Read from out.back() because commit has just been moved from.
    return out.back().ParentIDs.empty() ? std::string() : out.back().ParentIDs.front();
  });
  if (err) return err;
  return out;
}

namespace {

// A listed checkpoint with its first parent, by record path (a record never changes: its name is
// its content's hash).
struct summaryRecord {
  CheckpointSummary summary;
  std::string parent;
};

// One mutex guards both layers but is held per call, not across a find and the store that follows.
// Two threads may therefore build the same list, and the later store replaces the earlier.
class historySummaryCache {
 public:
  struct Key {
    std::string folder;
    std::string idea;
    std::string head;
    FileInfo commits;  // the commits folder: a record added or removed changes its change time
    // Head alone is not enough: a walk that ended at a history boundary goes stale when older
    // records arrive, and the folder's change time shows that. The inode catches a folder that was
    // replaced.
    bool operator==(const Key& other) const {
      return folder == other.folder && idea == other.idea && head == other.head &&
             commits.inode == other.commits.inode && sameChangeTime(commits, other.commits);
    }
  };

  std::shared_ptr<const HistorySummaries> find(const Key& key) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = lists_.begin(); it != lists_.end(); ++it) {
      if (!(it->first == key)) continue;
      // splice moves the node to the front without copying it.
      lists_.splice(lists_.begin(), lists_, it);
      return lists_.front().second;
    }
    return nullptr;
  }

  void store(const Key& key, std::shared_ptr<const HistorySummaries> list) {
    std::lock_guard<std::mutex> lock(mu_);
    // Keeps one list per folder, so a new head or idea replaces the old entry. With 16 folders
    // kept, a 17th pushes out the least recently used.
    lists_.remove_if([&](const auto& entry) { return entry.first.folder == key.folder; });
    lists_.emplace_front(key, std::move(list));
    while (lists_.size() > kMaxFolders) lists_.pop_back();
  }

  std::optional<summaryRecord> record(const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = records_.find(path);
    if (it == records_.end()) return std::nullopt;
    return it->second;
  }

  void keepRecord(const std::string& path, summaryRecord record) {
    std::lock_guard<std::mutex> lock(mu_);
    // A bound far above any project's history; past it the records are read again once.
    if (records_.size() >= kMaxRecords) records_.clear();
    // emplace leaves an existing entry alone, so two threads keeping the same record do no harm.
    records_.emplace(path, std::move(record));
  }

 private:
  static constexpr size_t kMaxFolders = 16;
  static constexpr size_t kMaxRecords = 100000;
  std::mutex mu_;
  std::list<std::pair<Key, std::shared_ptr<const HistorySummaries>>> lists_;  // most recently used first
  std::unordered_map<std::string, summaryRecord> records_;
};

historySummaryCache& processHistorySummaryCache() {
  // Created on first use and not destroyed, so threads still running at process exit can go on
  // using it.
  static historySummaryCache* cache = new historySummaryCache();
  return *cache;
}

}  // namespace

base::Result<std::shared_ptr<const HistorySummaries>> SharedHistorySummaries(const std::string& projectFolder,
                                                                             const HistoryRecordVisit& read) {
  auto project = openProject(projectFolder);
  if (!project.ok()) return project.error();
  if (base::Error err = checkStoreFormat(project->storeRoot())) return err;
  auto idea = project->ideaID();
  if (!idea.ok()) return idea.error();
  const std::string& folder = project->folder();
  auto ref = readRef(folder, *idea);
  if (!ref.ok()) return ref.error();
  // An idea without a head has nothing to walk, so the cache is not consulted and read is not
  // called.
  if (ref->empty()) return std::make_shared<const HistorySummaries>();

  historySummaryCache& cache = processHistorySummaryCache();
  // Without a record of the commits folder nothing is kept: a listing is then read whole.
  const std::string commits = base::dirName(commitPath(folder, *ref));
  auto before = statPath(commits);
  const historySummaryCache::Key key{folder, *idea, *ref, before.ok() ? *before : FileInfo{}};
  if (before.ok()) {
    // A kept list is returned without calling read at all.
    if (auto kept = cache.find(key)) return kept;
  }

  auto list = std::make_shared<HistorySummaries>();
  base::Error err = walkFirstParents(folder, *ref, [&](const std::string& id) -> base::Result<std::string> {
    const std::string path = commitPath(folder, id);
    // A record whose own ID differs from the id it was read under fails this test and is loaded
    // again.
    if (auto kept = cache.record(path); kept && kept->summary.ID == id) {
      list->push_back(kept->summary);
      return kept->parent;
    }
    auto commit = LoadCommit(folder, id);
    if (!commit.ok()) return commit.error();
    summaryRecord record{{commit->ID, commit->Message, commit->CreatedAt,
                          commit->Files ? static_cast<int64_t>(commit->Files->size()) : 0, id},
                         commit->ParentIDs.empty() ? std::string() : commit->ParentIDs.front()};
    list->push_back(record.summary);
    // Copied out before record is moved into the cache, as the walk still needs the parent.
    std::string parent = record.parent;
    cache.keepRecord(path, std::move(record));
    // Called last because it gives the commit away, and with no cache lock held. Calls already
    // made are not undone if a later record fails.
    if (read) read(id, std::move(commit).value());
    return parent;
  });
  if (err) return err;
  std::shared_ptr<const HistorySummaries> shared = std::move(list);
  // Kept only when no record came or went while it was read.
  auto after = statPath(commits);
  // If the folder changed during the walk, the list is still returned to this caller but not kept,
  // so the next call builds it again.
  if (before.ok() && after.ok() && historySummaryCache::Key{folder, *idea, *ref, *after} == key) {
    cache.store(key, shared);
  }
  return shared;
}

}  // namespace store
