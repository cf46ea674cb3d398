#include "internal/store/working_state_watch.h"

#include <errno.h>

#include <atomic>
#include <vector>

#include "internal/base/unicode.h"
#include "internal/store/fs/directory_listing.h"
#include "internal/store/fs/durable.h"
#include "internal/store/fs/store_names.h"

namespace store {

namespace {

// Marks of every watch of the process come from one sequence, so that a watch rebuilt, or made
// again for a folder after it was let go, never gives a mark an earlier one gave.
uint64_t nextWatchMark() {
  static std::atomic<uint64_t> sequence{1};
  return sequence.fetch_add(1);
}

}  // namespace

bool workingStateLeavesOut(std::string_view parentRel, std::string_view name) {
  return parentRel.empty() && name == kStoreDirName;
}

bool workingStateSkipsContents(std::string_view parentRel, std::string_view name) {
  return parentRel.find('/') == std::string_view::npos && base::equalFold(parentRel, kLibraryDirName) &&
         base::equalFold(name, "objects");
}

workingStateWatch::workingStateWatch(std::string folder, WorkingStateWatchOptions options)
    : folder_(std::move(folder)), options_(std::move(options)), mark_(nextWatchMark()) {}

std::optional<uint64_t> workingStateWatch::mark() {
  std::lock_guard<std::mutex> lock(mu_);
  readEventsLocked();
  if (state_ != State::kVouching) return std::nullopt;
  return mark_;
}

std::optional<uint64_t> workingStateWatch::beginWalk() {
  std::lock_guard<std::mutex> lock(mu_);
  readEventsLocked();
  if (state_ == State::kVouching) return mark_;
  if (state_ == State::kBuilding) return std::nullopt;
  auto made = options_.makeWatcher ? options_.makeWatcher()
                                   : base::Result<std::unique_ptr<FileWatcher>>(base::Error::New("no folder watcher"));
  if (!made.ok() || !*made) return std::nullopt;
  watcher_ = std::move(made).value();
  folders_.clear();
  state_ = State::kBuilding;
  mark_ = nextWatchMark();
  buildMark_ = mark_;
  return mark_;
}

void workingStateWatch::enterFolder(const std::string& absFolder) {
  std::lock_guard<std::mutex> lock(mu_);
  if (state_ != State::kNone) watchFolderLocked(absFolder);
}

void workingStateWatch::cannotFollow() {
  std::lock_guard<std::mutex> lock(mu_);
  if (state_ != State::kNone) giveUpLocked();
}

bool workingStateWatch::endWalk(std::optional<uint64_t> begun, bool walked) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!begun) return false;
  if (state_ == State::kBuilding && buildMark_ == *begun) {
    if (!walked) {
      giveUpLocked();
      return false;
    }
    state_ = State::kVouching;
  }
  // A change during the walk moved the mark: the findings hold for the begun mark, which the
  // next mark() no longer gives.
  return state_ == State::kVouching;
}

void workingStateWatch::readEventsLocked() {
  // Several reads: one read takes at most a buffer's worth of events.
  while (watcher_) {
    std::vector<WatchEvent> events = watcher_->wait(std::chrono::milliseconds(0));
    if (events.empty()) return;
    for (const WatchEvent& event : events) {
      if (!watcher_) return;
      // Lost events, an ended watcher, or a folder whose watch the system dropped.
      if (event.type != WatchEvent::Type::kChange) {
        giveUpLocked();
        return;
      }
      noteChangeLocked(event.path);
    }
  }
}

void workingStateWatch::noteChangeLocked(const std::string& path) {
  const bool inside = path.size() > folder_.size() && path.starts_with(folder_) && path[folder_.size()] == '/';
  const std::string rel = inside ? path.substr(folder_.size() + 1) : std::string();
  const size_t slash = rel.rfind('/');
  const std::string_view parentRel = slash == std::string::npos ? std::string_view() : std::string_view(rel).substr(0, slash);
  const std::string_view name = slash == std::string::npos ? std::string_view(rel) : std::string_view(rel).substr(slash + 1);
  if (inside && workingStateLeavesOut(parentRel, name)) return;
  mark_ = nextWatchMark();
  if (state_ == State::kNone) return;
  auto info = lstatPath(path);
  if (auto watched = folders_.find(path); watched != folders_.end()) {
    // A watched folder's events would now name paths that are not where they happen.
    if (!info.ok() || !info->isDir() || info->device != watched->second.first || info->inode != watched->second.second) {
      giveUpLocked();
    }
    return;
  }
  if (!inside) return;
  if (!info.ok()) {
    // An entry that came and went; any other failure leaves the folder unknown.
    if (!info.error().is(base::kNotFound)) giveUpLocked();
    return;
  }
  if (info->isSymlink()) {
    giveUpLocked();
  } else if (info->isDir() && !workingStateSkipsContents(parentRel, name)) {
    watchTreeLocked(path);
  }
}

bool workingStateWatch::watchFolderLocked(const std::string& absFolder) {
  if (folders_.count(absFolder)) return true;
  if (folders_.size() >= options_.maxFolders) {
    giveUpLocked();
    return false;
  }
  auto info = lstatPath(absFolder);
  if (!info.ok() || !info->isDir() || watcher_->add(absFolder)) {
    giveUpLocked();
    return false;
  }
  folders_[absFolder] = {info->device, info->inode};
  return true;
}

void workingStateWatch::watchTreeLocked(const std::string& absFolder) {
  // A stack of its own: a folder moved in may be deep.
  std::vector<std::string> pending{absFolder};
  while (!pending.empty() && state_ != State::kNone) {
    const std::string dir = std::move(pending.back());
    pending.pop_back();
    // Watched before it is listed: what is made in it after the listing is reported.
    if (!watchFolderLocked(dir)) return;
    auto entries = sortedDirectoryEntries(dir, EntryDetail::kStatus);
    if (!entries.ok()) {
      // Gone again already: its removal is reported too.
      if (!entries.error().is(base::kNotFound)) giveUpLocked();
      continue;
    }
    const std::string parentRel = dir.substr(folder_.size() + 1);
    for (const ListedEntry& entry : *entries) {
      if (entry.info.isSymlink()) {
        giveUpLocked();
        return;
      }
      if (entry.info.isDir() && !workingStateSkipsContents(parentRel, entry.name)) {
        pending.push_back(dir + "/" + entry.name);
      }
    }
  }
}

void workingStateWatch::giveUpLocked() {
  watcher_.reset();
  folders_.clear();
  state_ = State::kNone;
  mark_ = nextWatchMark();
}

workingStateWatches::workingStateWatches(WorkingStateWatchOptions options, size_t maxProjects)
    : options_(std::move(options)), maxProjects_(maxProjects) {}

std::shared_ptr<workingStateWatch> workingStateWatches::forFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = watches_.begin(); it != watches_.end(); ++it) {
    if (it->first == folder) {
      watches_.splice(watches_.begin(), watches_, it);
      return it->second;
    }
  }
  watches_.emplace_front(folder, std::make_shared<workingStateWatch>(folder, options_));
  // A watch let go closes its watcher once no poll holds it.
  while (watches_.size() > maxProjects_) watches_.pop_back();
  return watches_.front().second;
}

workingStateWatches& processWorkingStateWatches() {
  static workingStateWatches* watches = new workingStateWatches();
  return *watches;
}

}  // namespace store
