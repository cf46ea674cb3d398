/*
 * Keeps a process-wide table of the open project folders and the repository link read for each, so
 * that lookups below an open handle are answered from memory. openProject resolves the folder,
 * takes the link from a handle already open on it or else from disk, and registers it under a
 * fresh number. Moving a handle passes that number on; destroying it or assigning over it removes
 * the entry. One mutex guards the table, whose keys match only as exactly the same string.
 */
#include "internal/store/ideas/project_handle.h"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "internal/store/fs/durable.h"
#include "internal/store/fs/resolved_folders.h"
#include "internal/store/ideas/ideas.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/ideas/workspace.h"

namespace store {

namespace {

// The handles open in this process, by folder: concurrent requests on one folder each hold one,
// and the scan's worker threads see them too.
struct openProjects {
  struct entry {
    uint64_t registration;
    repositoryLinkRead link;
  };
  std::mutex mu;
  std::map<std::string, std::vector<entry>> byFolder;
  // Incremented before use, so the first registration is 1 and 0 is left to mean a handle that
  // holds none.
  uint64_t next = 0;
  // Lets repositoryRoot skip the lock while no handle is open.
  std::atomic<size_t> count{0};
};

openProjects& registry() {
  static openProjects* projects = new openProjects;  // never destroyed: used by threads until exit
  return *projects;
}

uint64_t registerProject(const std::string& folder, repositoryLinkRead link) {
  holdResolvedFolder(folder);
  openProjects& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  const uint64_t id = ++r.next;
  r.byFolder[folder].push_back({id, std::move(link)});
  r.count.fetch_add(1, std::memory_order_relaxed);
  return id;
}

// Undoes one registerProject call. Other handles may be open on the same folder, so only the entry
// with this number goes, and the key is dropped with its last entry.
void unregisterProject(const std::string& folder, uint64_t registration) {
  releaseResolvedFolder(folder);
  openProjects& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  auto found = r.byFolder.find(folder);
  if (found == r.byFolder.end()) return;
  std::erase_if(found->second, [&](const openProjects::entry& e) { return e.registration == registration; });
  if (found->second.empty()) r.byFolder.erase(found);
  r.count.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace

std::optional<repositoryLinkRead> openProjectLink(const std::string& folder) {
  openProjects& r = registry();
  if (r.count.load(std::memory_order_relaxed) == 0) return std::nullopt;
  std::lock_guard<std::mutex> lock(r.mu);
  auto found = r.byFolder.find(folder);
  if (found == r.byFolder.end() || found->second.empty()) return std::nullopt;
  return found->second.back().link;
}

void updateOpenProjectLink(const std::string& folder, const repositoryLinkRead& link) {
  openProjects& r = registry();
  if (r.count.load(std::memory_order_relaxed) == 0) return;
  std::lock_guard<std::mutex> lock(r.mu);
  auto found = r.byFolder.find(folder);
  if (found == r.byFolder.end()) return;
  // All entries change, not just the last, because openProjectLink answers from whichever entry is
  // at the back once other handles have closed.
  for (openProjects::entry& e : found->second) e.link = link;
}

base::Result<projectHandle> openProject(const std::string& projectFolder) {
  base::Result<std::string> folder = absDir(projectFolder);
  if (!folder.ok()) return folder.error();
  projectHandle project;
  project.folder_ = std::move(folder).value();
  project.checks_ = std::make_unique<CheckedFoldersScope>();
  // A handle opened inside another's operation on the same folder shares what that one read.
  std::optional<repositoryLinkRead> open = openProjectLink(project.folder_);
  project.registration_ = registerProject(project.folder_, open ? std::move(*open) : readRepositoryLink(project.folder_));
  return project;
}

// Leaves the source with registration 0, so its destructor does not remove the entry this handle
// now owns.
projectHandle::projectHandle(projectHandle&& other) noexcept
    : folder_(std::move(other.folder_)),
      ideaID_(std::move(other.ideaID_)),
      registration_(std::exchange(other.registration_, 0)),
      checks_(std::move(other.checks_)) {}

projectHandle& projectHandle::operator=(projectHandle&& other) noexcept {
  if (this != &other) {
    // Has to run while folder_ still names the old folder: afterwards the old number would be
    // looked for under the new key and its entry would stay.
    if (registration_ != 0) unregisterProject(folder_, registration_);
    folder_ = std::move(other.folder_);
    ideaID_ = std::move(other.ideaID_);
    registration_ = std::exchange(other.registration_, 0);
    checks_ = std::move(other.checks_);
  }
  return *this;
}

projectHandle::~projectHandle() {
  if (registration_ != 0) unregisterProject(folder_, registration_);
}

std::string projectHandle::storeRoot() const { return repositoryRoot(folder_); }

base::Result<std::string> projectHandle::ideaID() {
  // Only a success is kept, so after an error the next call tries again.
  if (!ideaID_) {
    base::Result<std::string> idea = currentIdeaID(folder_);
    if (!idea.ok()) return idea.error();
    ideaID_ = std::move(idea).value();
  }
  return *ideaID_;
}

}  // namespace store
