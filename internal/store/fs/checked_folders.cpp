#include "internal/store/fs/checked_folders.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>

namespace store {

namespace {

using steady = std::chrono::steady_clock;

// Operations that overlap keep the scope open for as long as they keep coming (a window polls
// status every second or two): what was noted is trusted this long, then checked again.
constexpr std::chrono::seconds kTrusted{30};

struct checkedFolders {
  std::mutex mu;
  int scopes = 0;
  std::map<std::string, steady::time_point> realFolders;
  std::map<std::pair<std::string, std::string>, steady::time_point> separateLibraries;
  // Lets the checks skip the lock while no scope is open.
  std::atomic<bool> open{false};
};

checkedFolders& checked() {
  static checkedFolders* folders = new checkedFolders;  // never destroyed: used by threads until exit
  return *folders;
}

template <typename Key>
bool fresh(const std::map<Key, steady::time_point>& noted, const Key& key) {
  auto found = noted.find(key);
  return found != noted.end() && steady::now() - found->second < kTrusted;
}

}  // namespace

CheckedFoldersScope::CheckedFoldersScope() {
  checkedFolders& c = checked();
  std::lock_guard<std::mutex> lock(c.mu);
  if (c.scopes++ == 0) c.open.store(true, std::memory_order_relaxed);
}

CheckedFoldersScope::~CheckedFoldersScope() {
  checkedFolders& c = checked();
  std::lock_guard<std::mutex> lock(c.mu);
  if (--c.scopes > 0) return;
  // The last operation is over: the next one checks afresh.
  c.open.store(false, std::memory_order_relaxed);
  c.realFolders.clear();
  c.separateLibraries.clear();
}

bool checkedRealFolder(const std::string& path) {
  checkedFolders& c = checked();
  if (!c.open.load(std::memory_order_relaxed)) return false;
  std::lock_guard<std::mutex> lock(c.mu);
  return c.scopes > 0 && fresh(c.realFolders, path);
}

void noteRealFolder(const std::string& path) {
  checkedFolders& c = checked();
  if (!c.open.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lock(c.mu);
  if (c.scopes > 0) c.realFolders[path] = steady::now();
}

bool checkedSeparateLibrary(const std::string& library, const std::string& cacheRoot) {
  checkedFolders& c = checked();
  if (!c.open.load(std::memory_order_relaxed)) return false;
  std::lock_guard<std::mutex> lock(c.mu);
  return c.scopes > 0 && fresh(c.separateLibraries, std::make_pair(library, cacheRoot));
}

void noteSeparateLibrary(const std::string& library, const std::string& cacheRoot) {
  checkedFolders& c = checked();
  if (!c.open.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lock(c.mu);
  if (c.scopes > 0) c.separateLibraries[{library, cacheRoot}] = steady::now();
}

}  // namespace store
