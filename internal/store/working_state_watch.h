// A watch of every folder of one project folder, so that a status poll can tell that nothing of
// the working state changed without walking the folder.
//
// The watch vouches for the folder only while it watches every folder below it (the store folder
// at the top and the library's objects aside, as the working-state fingerprint leaves them out)
// and has lost no event. Its mark is a number that moves on every change reported, and on every
// rebuild to a value no earlier watch gave: two equal marks mean that nothing below the folder
// changed between them. The watch is built by a walk of the folder (the fingerprint's), which
// watches each folder before it lists it: a change after a folder's listing is reported, one
// before it is in the listing. A new folder that an event reports is watched at once, with its
// folders, before the mark is read.
//
// The watch reads its events only when asked (it has no thread): the kernel queues an event
// before the call that made the change returns, so a change made before mark() is seen by it.
// It gives up, until the next walk builds it again, when:
//  - the platform has no folder watcher, or a folder cannot be watched (unreadable, the system's
//    limit of watches reached);
//  - the folder holds more folders than the watch's limit;
//  - it holds a symbolic link: what a link leads to may change without an event here;
//  - the watcher reports an error (events lost), or a watched folder is gone, moved or replaced;
//    also when the system dropped its watch of a folder that a new one at the same path, with
//    the same number, stands in for: that new folder's changes would go unreported.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/base/error.h"
#include "internal/store/fs/file_watcher.h"

namespace store {

// Entries that are no part of a project's working state: the store folder at the top (parentRel
// is the entry's folder relative to the project folder, "" at the top).
bool workingStateLeavesOut(std::string_view parentRel, std::string_view name);
// Folders whose own record is part of it but not what is in them: the snapshot library's objects
// (the objects folder in the top-level library folder), written by saves, each file named by its
// content and never changed.
bool workingStateSkipsContents(std::string_view parentRel, std::string_view name);

struct WorkingStateWatchOptions {
  std::function<base::Result<std::unique_ptr<FileWatcher>>()> makeWatcher = [] { return newPlatformFolderWatcher(); };
  // Folders watched at most per project; a larger project is walked on every poll.
  size_t maxFolders = 4096;
};

class workingStateWatch {
 public:
  // folder: the absolute project folder, as the walks name it.
  workingStateWatch(std::string folder, WorkingStateWatchOptions options);
  workingStateWatch(const workingStateWatch&) = delete;
  workingStateWatch& operator=(const workingStateWatch&) = delete;

  // The mark after the events reported so far; empty while the watch does not vouch for the folder.
  std::optional<uint64_t> mark();

  // A walk of the folder: beginWalk gives the mark its findings hold at (empty when the watch
  // takes no part in it: no watcher could be made, or another walk is building it), building a
  // new watch where none vouches; the walk calls enterFolder before it lists each folder and
  // cannotFollow for a link; endWalk (with the begun mark, and whether the walk went through)
  // says whether the watch vouches for the findings, and so for the mark begun.
  std::optional<uint64_t> beginWalk();
  void enterFolder(const std::string& absFolder);
  void cannotFollow();
  bool endWalk(std::optional<uint64_t> begun, bool walked);

 private:
  enum class State { kNone, kBuilding, kVouching };

  void readEventsLocked();
  void noteChangeLocked(const std::string& path);
  bool watchFolderLocked(const std::string& absFolder);
  void watchTreeLocked(const std::string& absFolder);
  void giveUpLocked();

  const std::string folder_;
  const WorkingStateWatchOptions options_;
  std::mutex mu_;
  State state_ = State::kNone;
  std::unique_ptr<FileWatcher> watcher_;
  // Watched folders, with the device and inode each had when it was watched.
  std::unordered_map<std::string, std::pair<uint64_t, uint64_t>> folders_;
  uint64_t mark_;
  uint64_t buildMark_ = 0;  // the mark the walk building the watch began with
};

// The watches of the folders polled most recently, each folder's made on its first poll.
class workingStateWatches {
 public:
  explicit workingStateWatches(WorkingStateWatchOptions options = {}, size_t maxProjects = 4);
  std::shared_ptr<workingStateWatch> forFolder(const std::string& folder);

 private:
  const WorkingStateWatchOptions options_;
  const size_t maxProjects_;
  std::mutex mu_;
  std::list<std::pair<std::string, std::shared_ptr<workingStateWatch>>> watches_;  // most recent first
};

// The process-wide watches, with the platform's folder watcher; never destroyed.
workingStateWatches& processWorkingStateWatches();

}  // namespace store
