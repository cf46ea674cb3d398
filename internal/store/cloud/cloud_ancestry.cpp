/*
 * Answers ancestry questions by walking back from the descendant, parent by parent, until the
 * ancestor turns up or the queue runs dry. cloudParentsOf builds the map that isAncestorWithCloud
 * falls back on when LoadCommit fails for an id.
 */
#include "internal/store/cloud/cloud_ancestry.h"

#include <deque>
#include <set>

#include "internal/store/records/refs.h"

namespace store {

std::map<std::string, std::vector<std::string>> cloudParentsOf(const std::vector<CloudCheckpoint>& checkpoints) {
  std::map<std::string, std::vector<std::string>> parents;
  for (const CloudCheckpoint& c : checkpoints) {
    // A checkpoint without a parent list gets an empty one, and for a repeated id the last entry
    // wins.
    if (!c.ID.empty()) parents[c.ID] = c.ParentIDs.value_or(std::vector<std::string>{});
  }
  return parents;
}

bool isAncestorWithCloud(const std::string& absoluteProjectFolder, const std::string& ancestor,
                         const std::string& descendant,
                         const std::map<std::string, std::vector<std::string>>& cloudParents) {
  if (ancestor.empty() || descendant.empty()) return false;
  if (ancestor == descendant) return true;
  std::deque<std::string> queue{descendant};
  std::set<std::string> visited;
  while (!queue.empty()) {
    std::string id = std::move(queue.front());
    queue.pop_front();
    // Merges reach a shared parent by several paths; visited expands it once and also ends a
    // cycle.
    if (id.empty() || !visited.insert(id).second) continue;
    if (id == ancestor) return true;
    std::vector<std::string> parents;
    // An id found in neither place has no parents, so its path ends here.
    if (base::Result<Commit> c = LoadCommit(absoluteProjectFolder, id); c.ok()) {
      parents = c->ParentIDs;
    } else if (auto it = cloudParents.find(id); it != cloudParents.end()) {
      parents = it->second;
    }
    for (const std::string& p : parents) {
      if (p == ancestor) return true;
      queue.push_back(p);
    }
  }
  return false;
}

}  // namespace store
