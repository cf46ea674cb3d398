#include "internal/store/records/history.h"

#include <set>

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
  if (base::Error err = checkStoreFormat(project->storeRoot())) return err;
  auto idea = project->ideaID();
  if (!idea.ok()) return idea.error();
  return historyForRef(project->folder(), *idea);
}

base::Result<std::vector<Commit>> historyForRef(const std::string& projectFolder, const std::string& ideaID) {
  auto ref = readRef(projectFolder, ideaID);
  if (!ref.ok()) return ref.error();
  std::vector<Commit> out;
  std::set<std::string> seen;
  std::string current = *ref;
  while (!current.empty() && seen.insert(current).second) {
    auto commit = LoadCommit(projectFolder, current);
    if (!commit.ok()) {
      // A downloaded folder's history begins at its boundary; the older records were never here.
      if (commit.error().is(base::kNotFound) && !out.empty() &&
          isDownloadHistoryBoundary(projectFolder, out.back().ID)) {
        return out;
      }
      return commit.error();
    }
    out.push_back(std::move(commit).value());
    if (out.back().ParentIDs.empty()) break;
    current = out.back().ParentIDs.front();
  }
  return out;
}

}  // namespace store
