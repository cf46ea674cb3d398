/*
 * Compares the local head of each idea with the head the cloud gives for it, by walking parents in
 * the local records. KeepLocalHeadsBeforeCloudRefs first collects the heads that would drop out of
 * history, then creates all the backup ideas in one config update. It must run before the refs
 * move, because it reads the old heads from them. CloudRefsMovingForward uses the same walk to
 * select refs and writes nothing.
 */
#include "internal/store/cloud/cloud_pull_backup.h"

#include <algorithm>
#include <deque>
#include <unordered_set>

#include "internal/store/cloud/cloud_refs.h"
#include "internal/store/fs/durable.h"
#include "internal/store/ideas/ideas.h"
#include "internal/store/records/refs.h"

namespace store {

namespace {

// Whether ancestor is head or lies behind it along any parent; records that cannot be read end
// their path.
bool descendsFrom(const std::string& root, const std::string& head, const std::string& ancestor) {
  std::deque<std::string> queue{head};
  // Ids are marked when queued, so a parent shared by several children is loaded once.
  std::unordered_set<std::string> seen{head};
  while (!queue.empty()) {
    const std::string id = std::move(queue.front());
    queue.pop_front();
    if (id == ancestor) return true;
    base::Result<Commit> commit = LoadCommit(root, id);
    if (!commit.ok()) continue;
    for (const std::string& parent : commit->ParentIDs) {
      if (seen.insert(parent).second) queue.push_back(parent);
    }
  }
  return false;
}

}  // namespace

std::string unusedIdeaName(const ideaConfig& config, const std::string& base) {
  auto taken = [&](const std::string& name) {
    for (const ideaMetadata& idea : config.Ideas) {
      if (sameIdeaName(idea.Name, name)) return true;
    }
    return false;
  };
  std::string name = cleanIdeaName(base);
  // With "Main" and "Main 2" taken the result is "Main 3". Each candidate is cleaned before it is
  // compared, so the name returned is exactly the one that was checked.
  for (int n = 2; taken(name); n++) name = cleanIdeaName(base + " " + std::to_string(n));
  return name;
}

base::Result<std::vector<CloudPullBackup>> KeepLocalHeadsBeforeCloudRefs(const std::string& projectFolder,
                                                                         const std::vector<CloudRef>& refs,
                                                                         bool unlessKept) {
  base::Result<std::string> root = absDir(projectFolder);
  if (!root.ok()) return root.error();
  std::vector<CloudPullBackup> backups;
  for (const CloudRef& ref : normalizeCloudRefs(refs)) {
    // A name that is not a valid idea id never reaches readRef.
    if (ref.HeadID.empty() || !validIdeaID(ref.Name)) continue;
    base::Result<std::string> local = readRef(*root, ref.Name);
    if (!local.ok() || local->empty() || *local == ref.HeadID) continue;
    // A record missing between the two heads cuts the walk short, and the move then counts as
    // diverged and gets a backup.
    if (descendsFrom(*root, ref.HeadID, *local)) continue;
    backups.push_back(CloudPullBackup{ref.Name, "", "", *local});
  }
  // Returning here leaves the idea config untouched when nothing needs keeping.
  if (backups.empty()) return backups;
  base::Error err = updateIdeaConfig(*root, [&](ideaConfig& config) -> base::Result<bool> {
    for (CloudPullBackup& backup : backups) {
      auto keeps = [&](const ideaMetadata& idea) {
        // The idea about to move still points at the old head, but it will not for long, so it
        // cannot count as keeping it.
        if (idea.ID == backup.ideaID) return false;
        base::Result<std::string> head = readRef(*root, idea.ID);
        return head.ok() && *head == backup.headID;
      };
      const bool kept = unlessKept && std::any_of(config.Ideas.begin(), config.Ideas.end(), keeps);
      if (kept) continue;
      base::Result<std::string> id = newIdeaID(*root, config);
      if (!id.ok()) return id.error();
      std::optional<ideaMetadata> idea = findIdeaMetadata(config, backup.ideaID);
      const std::string ideaName = idea && !idea->Name.empty() ? idea->Name : cloudRefDisplayName(backup.ideaID);
      backup.backupID = *id;
      backup.name = unusedIdeaName(config, ideaName + kCloudPullBackupSuffix);
      if (base::Error written = writeRef(*root, backup.backupID, backup.headID)) return written;
      // Appending inside the loop lets the next backup see this name as taken and, with
      // unlessKept, this head as kept.
      config.Ideas.push_back(ideaMetadata{backup.backupID, backup.name, ""});
    }
    return true;
  });
  if (err) return err;
  // An entry still without a backup id was skipped above because another idea already keeps its
  // head.
  std::erase_if(backups, [](const CloudPullBackup& backup) { return backup.backupID.empty(); });
  return backups;
}

base::Result<std::vector<CloudRef>> CloudRefsMovingForward(const std::string& projectFolder,
                                                           const std::vector<CloudRef>& refs) {
  base::Result<std::string> root = absDir(projectFolder);
  if (!root.ok()) return root.error();
  std::vector<CloudRef> forward;
  for (const CloudRef& ref : normalizeCloudRefs(refs)) {
    if (ref.HeadID.empty() || !validIdeaID(ref.Name)) continue;
    base::Result<std::string> local = readRef(*root, ref.Name);
    // A ref that cannot be read ends the whole call here, whereas KeepLocalHeadsBeforeCloudRefs
    // passes over it.
    if (!local.ok()) return local.error();
    // An idea already at the cloud head is included too, since the walk starts with that head
    // itself.
    if (local->empty() || descendsFrom(*root, ref.HeadID, *local)) forward.push_back(ref);
  }
  return forward;
}

}  // namespace store
