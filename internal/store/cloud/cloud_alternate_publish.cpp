#include "internal/store/cloud/cloud_alternate_publish.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>

#include "internal/base/json_record.h"
#include "internal/base/quote.h"
#include "internal/base/unicode.h"
#include "internal/store/cloud/cloud_ancestry.h"
#include "internal/store/cloud/cloud_pull_backup.h"
#include "internal/store/cloud/cloud_refs.h"
#include "internal/store/cloud/cloud_snapshot.h"
#include "internal/store/fs/durable.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/ideas/workspace.h"
#include "internal/store/records/commit_json.h"
#include "internal/store/records/config.h"
#include "internal/store/records/refs.h"
#include "internal/store/records/current_idea.h"

namespace store {

namespace {

base::Error conflict(const std::string& detail) {
  return base::Error::New(std::string(kCloudAlternateRecoveryConflict.name) + ": " + detail,
                          &kCloudAlternateRecoveryConflict);
}

// The checkpoint as a checkpoint of the new idea: parents rewritten earlier in the plan follow
// their new ids; every other parent (the shared base, a merged-in parent) is kept.
base::Result<Commit> rewrittenCheckpoint(Commit checkpoint, const std::string& ideaID,
                                         const std::map<std::string, std::string>& rewritten) {
  checkpoint.IdeaID = ideaID;
  for (std::string& parent : checkpoint.ParentIDs) {
    if (auto it = rewritten.find(parent); it != rewritten.end()) parent = it->second;
  }
  base::Result<std::string> id = commitID(checkpoint);
  if (!id.ok()) return id.error();
  checkpoint.ID = *id;
  return checkpoint;
}

// Where the local line left the cloud's: the newest checkpoint on the local head's first-parent
// line that the cloud head's history holds. The cloud's history is read from the folder's records
// and the cloud's parents; a walk stops at the line, since what lies behind a checkpoint of the
// line is older than it.
base::Result<std::string> sharedBase(const std::string& folder, const std::string& cloudHead,
                                     const std::string& localHead,
                                     const std::map<std::string, std::vector<std::string>>& cloudParents) {
  std::map<std::string, size_t> line;
  std::vector<std::string> order;
  for (std::string current = localHead; !current.empty();) {
    if (!line.emplace(current, order.size()).second) return base::Error::New("checkpoint history contains a cycle");
    order.push_back(current);
    base::Result<Commit> checkpoint = LoadCommit(folder, current);
    if (!checkpoint.ok()) return checkpoint.error();
    current = checkpoint->ParentIDs.empty() ? std::string() : checkpoint->ParentIDs.front();
  }
  size_t newest = order.size();
  std::deque<std::string> queue{cloudHead};
  std::set<std::string> visited;
  while (!queue.empty()) {
    const std::string id = std::move(queue.front());
    queue.pop_front();
    if (id.empty() || !visited.insert(id).second) continue;
    if (auto on = line.find(id); on != line.end()) {
      newest = std::min(newest, on->second);
      continue;
    }
    if (base::Result<Commit> checkpoint = LoadCommit(folder, id); checkpoint.ok()) {
      queue.insert(queue.end(), checkpoint->ParentIDs.begin(), checkpoint->ParentIDs.end());
    } else if (auto it = cloudParents.find(id); it != cloudParents.end()) {
      queue.insert(queue.end(), it->second.begin(), it->second.end());
    }
  }
  if (newest == order.size()) return base::Error::New("local snapshots are not based on the latest synced checkpoint");
  return order[newest];
}

// Where the new idea's ref goes while the source idea still leads to the published snapshots
// (the plan's local head, or snapshots saved on top of it while the publication went up): the
// published head, with those later snapshots carried onto it, rewritten as the published ones
// were. nullopt once the source idea no longer leads there (an earlier application moved it back,
// and the producer may have saved on it since): what it holds now is its own and stays.
base::Result<std::optional<std::string>> carriedHead(const std::string& folder, const CloudAlternatePublishPlan& plan,
                                                     const std::string& sourceRef) {
  if (sourceRef == plan.SourceHeadID) return std::optional<std::string>(plan.AlternateHeadID);
  if (sourceRef.empty() || sourceRef == cloudAlternateLocalBase(plan)) return std::optional<std::string>();
  base::Result<std::vector<Commit>> saves = firstParentSegment(folder, plan.SourceHeadID, sourceRef);
  if (!saves.ok() || saves->empty()) return std::optional<std::string>();
  std::map<std::string, std::string> rewritten{{plan.SourceHeadID, plan.AlternateHeadID}};
  std::string head = plan.AlternateHeadID;
  for (Commit& save : *saves) {
    const std::string oldID = save.ID;
    base::Result<Commit> carried = rewrittenCheckpoint(std::move(save), plan.NewIdea.ID, rewritten);
    if (!carried.ok()) return carried.error();
    if (base::Error err = writeJSON(commitPath(folder, carried->ID), *carried)) return err;
    rewritten[oldID] = carried->ID;
    head = carried->ID;
  }
  return std::optional<std::string>(head);
}

// The idea the folder's workspace record names; without a record, the idea the folder shows.
base::Result<std::string> workspaceIdea(const std::string& folder) {
  base::Result<workspaceConfig> workspace = loadWorkspaceConfig(folder);
  if (workspace.ok()) return workspace->Current;
  if (!workspace.error().is(base::kNotFound)) return workspace.error();
  return currentIdeaID(folder);
}

// Writes the segment's checkpoints again as the new idea's (each parent the one written before)
// and plans them and the objects they name for the upload.
base::Error writeAlternateCheckpoints(const std::string& folder, std::vector<Commit> segment, const std::string& newID,
                                      CloudAlternatePublishPlan& plan) {
  std::map<std::string, std::string> rewrittenIDs;
  std::map<std::string, CloudObject> objects;
  for (Commit& original : segment) {
    const std::string oldID = original.ID;
    base::Result<Commit> rewritten = rewrittenCheckpoint(std::move(original), newID, rewrittenIDs);
    if (!rewritten.ok()) return rewritten.error();
    if (base::Error err = writeJSON(commitPath(folder, rewritten->ID), *rewritten)) return err;
    rewrittenIDs[oldID] = rewritten->ID;
    base::Result<CloudCheckpoint> summary = addCloudCheckpointObjects(folder, *rewritten, objects);
    if (!summary.ok()) return summary.error();
    plan.Checkpoints.push_back(std::move(*summary));
    plan.AlternateHeadID = rewritten->ID;
  }
  for (auto& [id, object] : objects) plan.Objects.push_back(std::move(object));
  std::stable_sort(plan.Objects.begin(), plan.Objects.end(),
                   [](const CloudObject& a, const CloudObject& b) { return a.Kind < b.Kind; });
  if (plan.AlternateHeadID.empty()) return base::Error::New("alternate idea could not be prepared");
  return {};
}

}  // namespace

template <class Fields>
void recordFields(Fields& f, CloudAlternatePublishPlan& v) {
  f.field("lineageId", v.LineageID)
      .field("sourceRefName", v.SourceRefName)
      .field("sourceBaseId", v.SourceBaseID)
      .field("sourceHeadId", v.SourceHeadID)
      .field("alternateHeadId", v.AlternateHeadID)
      .field("idea", v.NewIdea)
      .field("refs", v.Refs)
      .field("checkpoints", v.Checkpoints)
      .field("objects", v.Objects);
}

void writeJSON(base::json::Writer& w, const CloudAlternatePublishPlan& v) { base::json::writeRecord(w, v); }

base::Error readJSON(const base::json::Value& v, CloudAlternatePublishPlan& out) {
  return base::json::readRecord(v, "CloudAlternatePublishPlan", out);
}

template <class Fields>
void recordFields(Fields& f, CloudAlternatePublication& v) {
  f.field("projectId", v.ProjectID)
      .field("uploadSessionId", v.UploadSessionID)
      .field("plan", v.Plan)
      .field("finalRefs", v.FinalRefs)
      .field("published", v.Published)
      .field("completed", v.Completed);
}

void writeJSON(base::json::Writer& w, const CloudAlternatePublication& v) { base::json::writeRecord(w, v); }

base::Error readJSON(const base::json::Value& v, CloudAlternatePublication& out) {
  return base::json::readRecord(v, "CloudAlternatePublication", out);
}

std::string cloudAlternateLocalBase(const CloudAlternatePublishPlan& plan) {
  if (!plan.Checkpoints.empty()) {
    const std::optional<std::vector<std::string>>& parents = plan.Checkpoints.front().ParentIDs;
    if (parents && !parents->empty() && !parents->front().empty()) return parents->front();
  }
  return plan.SourceBaseID;
}

base::Result<CloudAlternatePublishPlan> PrepareCloudAlternatePublish(const std::string& projectFolder,
                                                                     const std::string& name,
                                                                     const std::vector<CloudRef>& cloudRefs,
                                                                     const std::vector<CloudCheckpoint>& checkpoints,
                                                                     bool nextFreeName) {
  base::Result<std::string> folder = absDir(projectFolder);
  if (!folder.ok()) return folder.error();
  if (cleanIdeaName(name).empty()) return base::Error::New("alternate idea name is required");
  base::Result<ideaConfig> config = loadIdeaConfig(*folder);
  if (!config.ok()) return config.error();
  base::Result<std::string> ideaName = checkNewIdeaName(*folder, name);
  if (nextFreeName) {
    ideaConfig taken = *config;
    for (const CloudRef& ref : cloudRefs) {
      if (!base::trimSpace(ref.HeadID).empty()) taken.Ideas.push_back(ideaMetadata{ref.Name, cloudRefIdeaName(ref), ""});
    }
    ideaName = base::Result<std::string>(unusedIdeaName(taken, name));
  }
  if (!ideaName.ok()) return ideaName.error();
  base::Result<std::string> newID = newIdeaID(*folder, *config);
  if (!newID.ok()) return newID.error();

  base::Result<std::string> source = currentIdeaID(*folder);
  if (!source.ok()) return source.error();
  base::Result<std::string> localHead = readRef(*folder, *source);
  if (!localHead.ok()) return localHead.error();
  if (localHead->empty()) return base::Error::New("save a snapshot before publishing an alternate idea");
  const std::map<std::string, std::string> cloudHeads = refHeadMap(cloudRefs);
  auto cloudHeadIt = cloudHeads.find(*source);
  if (cloudHeadIt == cloudHeads.end()) {
    return base::Error::New("sync this idea before publishing local snapshots as an alternate");
  }
  const std::string cloudHead = cloudHeadIt->second;
  if (cloudHead == *localHead) return base::Error::New("there are no local snapshots to publish as an alternate");
  for (const CloudRef& ref : cloudRefs) {
    if (base::trimSpace(ref.HeadID).empty() || nextFreeName) continue;
    if (sameIdeaName(cloudRefIdeaName(ref), *ideaName)) {
      return base::Error::New("cloud already has an alternate idea named " + base::quote(*ideaName));
    }
  }
  // When the cloud's line moved on as well, the snapshots made here since the two parted are
  // published: the cloud's newer ones stay where they are, on the source idea.
  const auto cloudParents = cloudParentsOf(checkpoints);
  std::string partedAt = cloudHead;
  if (!isAncestorWithCloud(*folder, cloudHead, *localHead, cloudParents)) {
    base::Result<std::string> parted = sharedBase(*folder, cloudHead, *localHead, cloudParents);
    if (!parted.ok()) return parted.error();
    partedAt = *parted;
  }
  base::Result<std::vector<Commit>> segment = firstParentSegment(*folder, partedAt, *localHead);
  if (!segment.ok()) return segment.error();
  if (segment->empty()) return base::Error::New("there are no local snapshots to publish as an alternate");
  base::Result<std::string> lineage = EnsureProjectLineageID(*folder);
  if (!lineage.ok()) return lineage.error();

  CloudAlternatePublishPlan plan;
  if (base::Error err = writeAlternateCheckpoints(*folder, std::move(*segment), *newID, plan)) return err;

  std::string sourceName;
  if (std::optional<size_t> index = ideaMetadataIndexByID(*config, *source)) sourceName = config->Ideas[*index].Name;
  plan.LineageID = *lineage;
  plan.SourceRefName = *source;
  plan.SourceBaseID = cloudHead;
  plan.SourceHeadID = *localHead;
  plan.NewIdea = Idea{*newID, *ideaName, plan.AlternateHeadID, "", false};
  plan.Refs = normalizeCloudRefs({
      {*source, cloudHead, sourceName.empty() ? std::string() : cloudRefDisplayNameToSend(*source, sourceName)},
      {*newID, plan.AlternateHeadID, cloudRefDisplayNameToSend(*newID, *ideaName)},
  });
  return plan;
}

namespace {

// What one application of a plan changes: which refs move, and whether the folder shows the new
// idea from now on.
struct alternateMoves {
  std::string newRef;  // the new idea's ref as found
  bool moveNew = false;
  bool moveSource = false;
  bool showNew = false;
};

// Under the ideas lock: decides the moves from the refs as they are (`sourceRef`, the new idea's)
// and records the new idea in the ideas file, as the current one when the folder is to show it.
base::Result<alternateMoves> recordAlternateIdea(const std::string& folder, const CloudAlternatePublishPlan& plan,
                                                 const std::string& sourceRef, const std::string& newHead,
                                                 bool carried, const std::string& workspaceCurrent) {
  const Idea& idea = plan.NewIdea;
  const std::string sourceBase = cloudAlternateLocalBase(plan);
  base::Result<LockHandle> ideasLock = lockIdeaConfig(folder);
  if (!ideasLock.ok()) return ideasLock.error();
  base::Result<ideaConfig> config = loadIdeaConfig(folder);
  if (!config.ok()) return config.error();
  base::Result<std::string> ref = readRef(folder, idea.ID);
  if (!ref.ok()) return ref.error();
  alternateMoves moves;
  moves.newRef = *ref;
  const std::string& newRef = moves.newRef;
  // The new idea's ref moves up to the carried head; a ref beyond it or beside it holds saves
  // made on the new idea once an interrupted application showed it, and stays.
  moves.moveNew = newRef.empty() || (newRef != newHead && isAncestorWithCloud(folder, newRef, newHead, {}));
  const bool newLeads = moves.moveNew || newRef == newHead || isAncestorWithCloud(folder, newHead, newRef, {});
  // The source idea goes back to where the published snapshots grew from only while it still
  // leads to them, and once the new idea holds them with what was saved on top.
  moves.moveSource = carried && sourceRef != sourceBase && newLeads;
  // The folder holds the published files while the source idea shows them: it shows the new
  // idea from now on (else it would show its old idea, moved back, under files it never saved:
  // unsaved changes that refuse every pull). So it does when an earlier run moved the source
  // back and recorded the new idea as current, but stopped before the folder's record. A folder
  // the producer switched since (back to the source, or to any other idea) stays where it is.
  moves.showNew = workspaceCurrent == idea.ID ||
                  (workspaceCurrent == plan.SourceRefName &&
                   (moves.moveSource || (sourceRef == sourceBase && base::equalFold(config->Current, idea.ID))));

  bool changed = false;
  if (!ideaMetadataIndexByID(*config, idea.ID)) {
    // A name taken here since the plan (an idea made meanwhile) is kept by that idea; the
    // published one takes the next free name, and the reply says so.
    config->Ideas.push_back(ideaMetadata{idea.ID, unusedIdeaName(*config, idea.Name), ""});
    changed = true;
  }
  if (moves.showNew) {
    changed = changed || config->Current != idea.ID;
    config->Current = idea.ID;
    // A folder is shown as the idea recorded with it (the main project's folder as main),
    // whatever its workspace record says, as an in-place restore records the idea it restored.
    // Main keeps its own folder: reopening the store would only record it again.
    changed = claimIdeaProjectRoot(*config, folder, idea.ID, true) || changed;
  }
  if (changed) {
    if (base::Error err = atomicCloudStorageJSON(ideaConfigPath(folder), *config)) return err;
  }
  return moves;
}

// Moves the locked refs as decided, then records the folder's idea when it is to show the new one.
base::Error moveAlternateRefs(const std::string& folder, const CloudAlternatePublishPlan& plan,
                              const alternateMoves& moves, const std::string& sourceRef, const std::string& newHead,
                              const std::string& workspaceCurrent) {
  const Idea& idea = plan.NewIdea;
  auto swap = [&](const std::string& ref, const std::string& expected, const std::string& id) -> base::Error {
    base::Error err = compareAndSwapRefLocked(folder, ref, expected, id);
    if (err && err.is(kVersionChanged)) return conflict(err.message());
    return err;
  };
  // The new idea's ref first: stopped in between, the source idea still leads to the snapshots
  // carried over, and the next run carries them again to the same ids.
  if (moves.moveNew) {
    if (base::Error err = swap(idea.ID, moves.newRef, newHead)) return err;
  }
  if (moves.moveSource) {
    if (base::Error err = swap(plan.SourceRefName, sourceRef, cloudAlternateLocalBase(plan))) return err;
  }
  if (moves.showNew && workspaceCurrent != idea.ID) {
    if (base::Error err = mkdirAll(ownStorePath(folder), 0755)) return err;
    if (base::Error err = atomicCloudStorageJSON(workspaceConfigPath(folder), workspaceConfig{idea.ID})) return err;
  }
  return {};
}

}  // namespace

base::Result<Idea> ApplyCloudAlternatePublish(const std::string& projectFolder,
                                              const std::optional<CloudAlternatePublishPlan>& maybePlan) {
  if (!maybePlan) return base::Error::New("alternate publish plan is required");
  const CloudAlternatePublishPlan& plan = *maybePlan;
  base::Result<std::string> folder = absDir(projectFolder);
  if (!folder.ok()) return folder.error();
  const Idea& idea = plan.NewIdea;
  if (!validIdeaID(plan.SourceRefName)) return invalidIdeaIDError(plan.SourceRefName);
  if (!validIdeaID(idea.ID)) return invalidIdeaIDError(idea.ID);

  // Whatever happened in the folder since the plan (a save during the upload, an interrupted
  // application, a switch of ideas and saves on any of them, an idea of the same name made here),
  // the application finishes: every snapshot stays reachable from a ref, and the folder stays on
  // the idea the producer chose.
  base::Result<RefLocks> refLocks = lockRefs(*folder, {plan.SourceRefName, idea.ID});
  if (!refLocks.ok()) return refLocks.error();
  base::Result<std::string> sourceRef = readRef(*folder, plan.SourceRefName);
  if (!sourceRef.ok()) return sourceRef.error();
  base::Result<std::optional<std::string>> carried = carriedHead(*folder, plan, *sourceRef);
  if (!carried.ok()) return carried.error();
  const std::string newHead = carried->value_or(plan.AlternateHeadID);

  // Read before the ideas lock: without a record, the folder's idea is looked up (and recorded).
  base::Result<std::string> shown = workspaceIdea(*folder);
  if (!shown.ok()) return shown.error();
  const std::string workspaceCurrent = *shown;
  base::Result<alternateMoves> moves =
      recordAlternateIdea(*folder, plan, *sourceRef, newHead, carried->has_value(), workspaceCurrent);
  if (!moves.ok()) return moves.error();
  if (base::Error err = moveAlternateRefs(*folder, plan, *moves, *sourceRef, newHead, workspaceCurrent)) return err;
  refLocks->release();
  return ideaByID(*folder, idea.ID);
}

base::Result<std::optional<Idea>> CompletedCloudAlternateIdea(const std::string& projectFolder,
                                                              const CloudAlternatePublishPlan& plan) {
  base::Result<std::string> folder = absDir(projectFolder);
  if (!folder.ok()) return folder.error();
  base::Result<ideaConfig> config = loadIdeaConfig(*folder);
  if (!config.ok()) return config.error();
  // Found by its id: the application may have given it another name (one taken here meanwhile).
  if (!ideaMetadataIndexByID(*config, plan.NewIdea.ID)) return std::optional<Idea>();
  if (!validIdeaID(plan.SourceRefName)) return invalidIdeaIDError(plan.SourceRefName);
  base::Result<std::string> sourceRef = readRef(*folder, plan.SourceRefName);
  if (!sourceRef.ok()) return sourceRef.error();
  base::Result<std::string> newRef = readRef(*folder, plan.NewIdea.ID);
  if (!newRef.ok()) return newRef.error();
  if (*sourceRef != cloudAlternateLocalBase(plan) || *newRef != plan.AlternateHeadID) return std::optional<Idea>();
  base::Result<Idea> idea = ideaByID(*folder, plan.NewIdea.ID);
  if (!idea.ok()) return idea.error();
  return std::optional<Idea>(*idea);
}

}  // namespace store
