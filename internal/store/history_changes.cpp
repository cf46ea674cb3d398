#include "internal/store/history_changes.h"

#include <algorithm>
#include <optional>

#include "internal/store/init.h"
#include "internal/store/ideas/project_handle.h"
#include "internal/store/objects/object_cache.h"
#include "internal/store/records/refs.h"
#include "internal/store/records/store_format.h"

namespace store {

namespace {

constexpr size_t kProcessCacheBytes = 16u << 20;

// What the heap takes for a block of n bytes: its header, rounded up to its alignment, never less
// than its smallest block (glibc's sizes, near enough for others). The many small texts and lists
// of a set's changes make this a third of what they take.
size_t heapBlock(size_t n) { return n == 0 ? 0 : std::max<size_t>(32, (n + 8 + 15) / 16 * 16); }

// A text's heap beyond its own record: none while it fits the record (15 bytes).
size_t heapOf(const std::string& text) { return text.capacity() > 15 ? heapBlock(text.capacity() + 1) : 0; }

size_t heapOf(const ableton::SemanticPosition& p);
size_t heapOf(const ableton::SemanticMidiNote& n);
size_t heapOf(const ableton::SemanticMidiChange& c);
size_t heapOf(const ableton::SemanticAutomationPoint& p);
size_t heapOf(const ableton::SemanticAutomation& a);
size_t heapOf(const ableton::SemanticChange& c);
size_t heapOf(const FileChange& c);

template <class T>
size_t heapOf(const std::vector<T>& list) {
  size_t n = heapBlock(list.capacity() * sizeof(T));
  for (const T& item : list) n += heapOf(item);
  return n;
}

template <class T>
size_t heapOf(const std::optional<T>& value) {
  return value ? heapOf(*value) : 0;
}

size_t heapOf(const ableton::SemanticPosition& p) { return heapOf(p.Bar); }
size_t heapOf(const ableton::SemanticMidiNote& n) { return heapOf(n.ID); }
size_t heapOf(const ableton::SemanticMidiChange& c) {
  return heapOf(c.Kind) + heapOf(c.ChangedFields) + heapOf(c.Before) + heapOf(c.After);
}
size_t heapOf(const ableton::SemanticAutomationPoint& p) { return heapOf(p.Kind); }
size_t heapOf(const ableton::SemanticAutomation& a) { return heapOf(a.Before) + heapOf(a.After); }

size_t heapOf(const ableton::SemanticChange& c) {
  size_t n = 0;
  for (const std::string* t : {&c.Adjustment, &c.Text, &c.Kind, &c.Action, &c.TrackKey, &c.TrackID, &c.TrackName,
                               &c.TrackType, &c.ClipID, &c.ClipName, &c.ClipType, &c.DeviceName, &c.ParameterName,
                               &c.Setting, &c.Before, &c.After, &c.sortText}) {
    n += heapOf(*t);
  }
  n += heapOf(c.Sections) + heapOf(c.DeviceRackPath) + heapOf(c.Samples);
  n += heapOf(c.beforeAutomationPositions) + heapOf(c.afterAutomationPositions) + heapOf(c.Positions);
  n += heapOf(c.BeforePosition) + heapOf(c.AfterPosition);
  n += heapOf(c.MidiNotes) + heapOf(c.MidiContext);
  n += heapOf(c.Automation);
  return n;
}

size_t heapOf(const FileChange& c) { return heapOf(c.Path) + heapOf(c.Change) + heapOf(c.OldBlob) + heapOf(c.NewBlob); }

// What a cache entry weighs: the records, every block they hold on the heap, and the entry's own
// blocks (the shared record with its count, the list's node, the index's node and the two keys).
size_t approximateBytes(const CheckpointChanges& changes, const std::string& key) {
  size_t n = heapBlock(sizeof(changes) + 2 * sizeof(long)) + heapOf(changes.FileChanges) +
             heapOf(changes.SemanticChanges) + heapOf(changes.SemanticChangeDetails) + heapOf(changes.ParseErrors);
  return n + 2 * (heapBlock(sizeof(std::string) + 4 * sizeof(void*)) + heapOf(key));
}

std::string cacheKey(const std::string& folder, const std::string& id) { return folder + '\n' + id; }

// The changes of the checkpoint read under id, against parent (its first parent; null: read here),
// kept when nothing may read differently later and the record is under its own id (one that is
// not is damaged, and may yet be mended).
base::Result<SharedCheckpointChanges> computeChanges(checkpointChangesCache& cache, const std::string& folder,
                                                     const std::string& id, const Commit& checkpoint,
                                                     const Commit* parent) {
  bool complete = true;
  auto changes = changesForCommit(folder, checkpoint, parent, &complete);
  if (!changes.ok()) return changes.error();
  cache.noteComputed();
  auto shared = std::make_shared<const CheckpointChanges>(std::move(changes).value());
  if (complete && checkpoint.ID == id) cache.keep(folder, id, shared);
  return SharedCheckpointChanges(std::move(shared));
}

}  // namespace

SharedCheckpointChanges checkpointChangesCache::find(const std::string& folder, const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = index_.find(cacheKey(folder, id));
  if (it == index_.end()) return nullptr;
  entries_.splice(entries_.begin(), entries_, it->second);
  return it->second->changes;
}

void checkpointChangesCache::keep(const std::string& folder, const std::string& id, SharedCheckpointChanges changes) {
  std::string key = cacheKey(folder, id);
  const size_t bytes = approximateBytes(*changes, key);
  std::lock_guard<std::mutex> lock(mu_);
  if (bytes > maxBytes_ || index_.count(key) != 0) return;
  entries_.push_front(Entry{key, std::move(changes), bytes});
  index_.emplace(std::move(key), entries_.begin());
  bytes_ += bytes;
  while (bytes_ > maxBytes_) {
    bytes_ -= entries_.back().bytes;
    index_.erase(entries_.back().key);
    entries_.pop_back();
  }
}

void checkpointChangesCache::noteComputed() {
  std::lock_guard<std::mutex> lock(mu_);
  ++computed_;
}

uint64_t checkpointChangesCache::computed() {
  std::lock_guard<std::mutex> lock(mu_);
  return computed_;
}

size_t checkpointChangesCache::bytes() {
  std::lock_guard<std::mutex> lock(mu_);
  return bytes_;
}

checkpointChangesCache& processCheckpointChangesCache() {
  static checkpointChangesCache* cache = new checkpointChangesCache(kProcessCacheBytes);
  return *cache;
}

base::Result<std::vector<SharedCheckpointChanges>> ChangesForHistory(const std::string& projectFolder,
                                                                     const HistorySummaries& listing,
                                                                     checkpointChangesCache& cache) {
  auto project = openProject(projectFolder);
  if (!project.ok()) return project.error();
  if (base::Error err = checkStoreFormat(project->storeRoot())) return err;
  const std::string& folder = project->folder();
  std::vector<SharedCheckpointChanges> out(listing.size());
  std::vector<size_t> missing;
  for (size_t i = 0; i < listing.size(); ++i) {
    out[i] = cache.find(folder, listing[i].RecordID);
    if (!out[i]) missing.push_back(i);
  }
  if (missing.empty()) return out;

  // One lease for the whole listing: a lease per checkpoint wrote, flushed and trimmed the object
  // cache each time.
  auto lease = acquireCloudObjectLease(true);
  if (!lease.ok()) return lease.error();
  // The parent read for one checkpoint, kept for the next one listed (it is that checkpoint), so
  // a straight run of new checkpoints reads each record once and holds at most two.
  std::optional<Commit> next;
  size_t nextRow = listing.size();
  for (size_t i : missing) {
    std::optional<Commit> checkpoint;
    if (next && nextRow == i) {
      checkpoint = std::move(next);
    } else {
      auto loaded = LoadCommit(folder, listing[i].RecordID);
      if (!loaded.ok()) return loaded.error();
      checkpoint = std::move(loaded).value();
    }
    next.reset();
    if (i + 1 < listing.size() && !checkpoint->ParentIDs.empty() &&
        checkpoint->ParentIDs.front() == listing[i + 1].RecordID) {
      // A parent that does not read is left to changesForCommit, which tells a download's
      // boundary from damage.
      if (auto parent = LoadCommit(folder, listing[i + 1].RecordID); parent.ok()) {
        next = std::move(parent).value();
        nextRow = i + 1;
      }
    }
    auto changes = computeChanges(cache, folder, listing[i].RecordID, *checkpoint, next ? &*next : nullptr);
    if (!changes.ok()) return changes.error();
    out[i] = std::move(changes).value();
  }
  return out;
}

base::Result<HistoryWithChanges> FullHistory(const std::string& projectFolder, checkpointChangesCache& cache) {
  // The finishing step of an interrupted restore may still move the idea's ref. Its failure is
  // the status's to tell: the history is read all the same.
  (void)FinishInterruptedRestore(projectFolder);
  auto project = openProject(projectFolder);
  if (!project.ok()) return project.error();
  const std::string& folder = project->folder();
  std::optional<CloudObjectLease> lease;
  // The changes of a record the walk read, against the next one it read. A failure is left to
  // ChangesForHistory, which meets it again and reports it.
  auto compare = [&](const std::string& id, const Commit& checkpoint, const Commit* parent) {
    if (cache.find(folder, id)) return;
    if (!lease) {
      auto taken = acquireCloudObjectLease(true);
      if (!taken.ok()) return;
      lease = std::move(taken).value();
    }
    (void)computeChanges(cache, folder, id, checkpoint, parent);
  };
  std::optional<std::pair<std::string, Commit>> previous;
  auto listing = SharedHistorySummaries(folder, [&](const std::string& id, Commit record) {
    if (previous) compare(previous->first, previous->second, &record);
    previous.emplace(id, std::move(record));
  });
  if (!listing.ok()) return listing.error();
  if (previous) compare(previous->first, previous->second, nullptr);
  previous.reset();
  lease.reset();
  auto changes = ChangesForHistory(folder, **listing, cache);
  if (!changes.ok()) return changes.error();
  return HistoryWithChanges{std::move(listing).value(), std::move(changes).value()};
}

}  // namespace store
