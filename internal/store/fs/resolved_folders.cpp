#include "internal/store/fs/resolved_folders.h"

#include <atomic>
#include <map>
#include <mutex>

namespace store {

namespace {

struct resolvedFolders {
  std::mutex mu;
  std::map<std::string, int> holds;
  // Lets absDir skip the lock while no folder is held.
  std::atomic<size_t> count{0};
};

resolvedFolders& resolved() {
  static resolvedFolders* folders = new resolvedFolders;  // never destroyed: used by threads until exit
  return *folders;
}

}  // namespace

void holdResolvedFolder(const std::string& absoluteFolder) {
  resolvedFolders& r = resolved();
  std::lock_guard<std::mutex> lock(r.mu);
  ++r.holds[absoluteFolder];
  r.count.fetch_add(1, std::memory_order_relaxed);
}

void releaseResolvedFolder(const std::string& absoluteFolder) {
  resolvedFolders& r = resolved();
  std::lock_guard<std::mutex> lock(r.mu);
  auto found = r.holds.find(absoluteFolder);
  if (found == r.holds.end()) return;
  if (--found->second == 0) r.holds.erase(found);
  r.count.fetch_sub(1, std::memory_order_relaxed);
}

bool resolvedFolderHeld(const std::string& path) {
  resolvedFolders& r = resolved();
  if (r.count.load(std::memory_order_relaxed) == 0) return false;
  std::lock_guard<std::mutex> lock(r.mu);
  return r.holds.contains(path);
}

}  // namespace store
