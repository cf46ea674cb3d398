/*
 * Keeps a process-wide table of folders in use, keyed by the exact path text, each with a count of
 * holds and optionally its real path. Holding creates the entry, and the last release erases it
 * together with the real path. A mutex guards the table, while an atomic count lets lookups return
 * at once when nothing is held.
 */
#include "internal/store/fs/resolved_folders.h"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>

namespace store {

namespace {

struct resolvedFolderTable {
  struct held {
    int holds = 0;
    std::optional<std::string> realPath;
  };
  std::mutex mu;
  std::map<std::string, held> byFolder;
  // Lets absDir skip the lock while no folder is held.
  std::atomic<size_t> count{0};
};

resolvedFolderTable& resolvedFolderRegistry() {
  static resolvedFolderTable* folders = new resolvedFolderTable;  // never destroyed: used by threads until exit
  return *folders;
}

}  // namespace

void holdResolvedFolder(const std::string& absoluteFolder) {
  resolvedFolderTable& r = resolvedFolderRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  // A new entry starts at 0 holds, so the first hold makes it 1.
  ++r.byFolder[absoluteFolder].holds;
  r.count.fetch_add(1, std::memory_order_relaxed);
}

void releaseResolvedFolder(const std::string& absoluteFolder) {
  resolvedFolderTable& r = resolvedFolderRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  auto found = r.byFolder.find(absoluteFolder);
  // Releasing a folder that is not held changes neither the table nor the count.
  if (found == r.byFolder.end()) return;
  if (--found->second.holds == 0) r.byFolder.erase(found);
  // Counts holds, not folders: two holds on one folder make 2, and the count drops by one with
  // each release.
  r.count.fetch_sub(1, std::memory_order_relaxed);
}

bool resolvedFolderHeld(const std::string& path) {
  resolvedFolderTable& r = resolvedFolderRegistry();
  if (r.count.load(std::memory_order_relaxed) == 0) return false;
  std::lock_guard<std::mutex> lock(r.mu);
  return r.byFolder.contains(path);
}

std::optional<std::string> heldFolderRealPath(const std::string& path) {
  resolvedFolderTable& r = resolvedFolderRegistry();
  if (r.count.load(std::memory_order_relaxed) == 0) return std::nullopt;
  std::lock_guard<std::mutex> lock(r.mu);
  auto found = r.byFolder.find(path);
  return found == r.byFolder.end() ? std::nullopt : found->second.realPath;
}

void keepHeldFolderRealPath(const std::string& path, const std::string& realPath) {
  resolvedFolderTable& r = resolvedFolderRegistry();
  if (r.count.load(std::memory_order_relaxed) == 0) return;
  std::lock_guard<std::mutex> lock(r.mu);
  auto found = r.byFolder.find(path);
  // A path that is not held is ignored, so no real path is stored without a hold to end it.
  if (found != r.byFolder.end()) found->second.realPath = realPath;
}

}  // namespace store
