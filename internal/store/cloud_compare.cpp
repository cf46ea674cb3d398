/*
 * Compares a local project's idea heads with those of a cloud project and turns the outcome into a
 * verdict for linking, a verdict for pulling, plain status flags or the refs to fetch. The public
 * comparisons start with gather, which resolves the folder and loads the local heads. Most then
 * pass both head maps to relateRefs, whose flags cover all ideas together, and an ordered chain of
 * tests picks the verdict. Order matters in those chains, since the first matching test decides.
 * Lineage ids and unsaved changes are weighed only for the link and pull verdicts.
 */
#include "internal/store/cloud_compare.h"

#include <sys/stat.h>

#include <set>

#include "internal/base/path_text.h"
#include "internal/store/cloud/cloud_ancestry.h"
#include "internal/store/cloud/cloud_refs.h"
#include "internal/store/cloud/cloud_storage.h"
#include "internal/store/fs/durable.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/init.h"
#include "internal/store/objects/objects.h"
#include "internal/store/records/config.h"
#include "internal/store/records/refs.h"
#include "internal/store/status.h"

namespace store {
namespace {

const char* const kIncompatibleWarning =
    "This local DAW project does not appear to match that cloud project. Syncing could overwrite which version is "
    "shown as latest. Create a new cloud project instead, or continue only if you are sure these belong together.";

// How the refs of both sides stand, judged once for every question asked of a folder (link,
// sync, pull, status), so that they never disagree: a cloud head this folder has not pulled is
// placed with the cloud's own parent lists.
struct RefRelations {
  bool shared = false;     // some idea has a head on both sides
  bool cloudOnly = false;  // some cloud idea has no local head
  bool localOnly = false;  // some local idea has no cloud head
  bool ahead = false;      // some shared idea moved on here only
  bool newer = false;      // some shared idea moved on in the cloud only
  bool diverged = false;   // some shared idea moved on on both sides
};

// Matches ideas by name and adds up flags over all of them, so several can be true at once. With
// local heads {main: A, x: B} and cloud heads {main: C, y: D}, where A is an ancestor of C, the
// result is shared, newer, localOnly and cloudOnly.
RefRelations relateRefs(const std::string& root, const std::map<std::string, std::string>& localHeads,
                        const std::map<std::string, std::string>& cloudHeads,
                        const std::vector<CloudCheckpoint>& checkpoints) {
  const auto parents = cloudParentsOf(checkpoints);
  auto ancestor = [&](const std::string& a, const std::string& d) { return isAncestorWithCloud(root, a, d, parents); };
  RefRelations r;
  for (const auto& [name, local] : localHeads) {
    auto cloud = cloudHeads.find(name);
    if (cloud == cloudHeads.end()) {
      r.localOnly = true;
      continue;
    }
    r.shared = true;
    // Equal heads set nothing but shared, which is how an idea that is up to date looks to the
    // callers.
    if (local == cloud->second) continue;
    // The side whose head is the ancestor is the one left behind. When neither head is found to
    // descend from the other, the idea counts as diverged.
    if (ancestor(cloud->second, local)) {
      r.ahead = true;
    } else if (ancestor(local, cloud->second)) {
      r.newer = true;
    } else {
      r.diverged = true;
    }
  }
  // The loop above walks local names, so ideas known only to the cloud need this second pass.
  for (const auto& [name, cloud] : cloudHeads) {
    if (localHeads.count(name) == 0) r.cloudOnly = true;
  }
  return r;
}

// The local side of a comparison. The lineage stays empty when gather was not asked for it.
struct Gathered {
  std::string root;
  std::string lineage;
  std::vector<CloudRef> localRefs;
  std::map<std::string, std::string> localHeads;
};

base::Result<Gathered> gather(const std::string& projectFolder, bool lineage) {
  Gathered g;
  base::Result<std::string> root = absDir(projectFolder);
  if (!root.ok()) return root.error();
  // Callers use this resolved root from here on, not the folder they were given.
  g.root = *root;
  // The lineage may have to be written, so it opens the store; the refs alone are a read, which
  // makes no store for a folder without one.
  if (base::Error err = lineage ? Init(g.root) : InitIfPresent(g.root)) return err;
  if (lineage) {
    base::Result<std::string> id = EnsureProjectLineageID(g.root);
    if (!id.ok()) return id.error();
    g.lineage = *id;
  }
  base::Result<std::vector<CloudRef>> refs = LocalCloudRefs(g.root);
  if (!refs.ok()) return refs.error();
  g.localRefs = *refs;
  g.localHeads = refHeadMap(g.localRefs);
  return g;
}

// Sets all four texts each time, so a later verdict also clears the warning and action of an
// earlier one.
void setVerdict(CloudLinkSafety& v, const char* status, const char* message, const char* warning = "",
                const char* action = "") {
  v.Status = status;
  v.Message = message;
  v.Warning = warning;
  v.RecommendedAction = action;
}

// Accepts anything that is not a directory. stat follows symbolic links, so a link to a file
// counts and a dangling one does not; any stat failure counts as missing.
bool regularFileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Tells whether a checkpoint can be used from here: its record loads, its blobs are stored locally
// or held by the cloud, and its manifests are local. Failures give false and not an error, so an
// unreadable checkpoint is treated like an absent one.
bool localCheckpointPayloadAvailable(const std::string& projectFolder, const std::string& checkpointID) {
  if (checkpointID.empty()) return false;
  base::Result<Commit> c = LoadCommit(projectFolder, checkpointID);
  if (!c.ok()) return false;
  // A failure here does not end the check; it just means that local copies alone count below.
  base::Result<CloudBackedObjectsResult> backed = CloudBackedObjects(projectFolder);
  for (const FileEntry& f : c->Files.value_or(std::vector<FileEntry>{})) {
    if (f.Blob.empty()) return false;
    if (regularFileExists(LookupObjectPath(projectFolder, f.Blob))) continue;
    if (backed.ok() && backed->objects.count(f.Blob) > 0) continue;
    return false;
  }
  // An empty id means the entry has no manifest, which is no gap. Unlike blobs, manifests get no
  // credit for being in the cloud.
  auto manifestPresent = [&](const std::string& id) { return id.empty() || regularFileExists(manifestPath(projectFolder, id)); };
  for (const AbletonSetEntry& s : c->AbletonSets.value_or(std::vector<AbletonSetEntry>{})) {
    if (!manifestPresent(s.Manifest)) return false;
  }
  for (const ProjectDocumentEntry& d : c->ProjectDocuments) {
    if (!manifestPresent(d.Manifest)) return false;
  }
  return manifestPresent(c->SessionManifest);
}

}  // namespace

// Status, message and local lineage are written even when empty; the members written with
// fieldIfSet may be absent, so a reader has to take a missing one as unset.
void writeJSON(base::json::Writer& w, const CloudLinkSafety& v) {
  w.beginObject();
  base::json::field(w, "status", v.Status);
  base::json::field(w, "message", v.Message);
  base::json::fieldIfSet(w, "warning", v.Warning);
  base::json::fieldIfSet(w, "recommendedAction", v.RecommendedAction);
  base::json::field(w, "localLineageId", v.LocalLineageID);
  base::json::fieldIfSet(w, "remoteLineageId", v.RemoteLineageID);
  base::json::fieldIfSet(w, "localRefs", v.LocalRefs);
  base::json::fieldIfSet(w, "remoteRefs", v.RemoteRefs);
  base::json::fieldIfSet(w, "hasUncheckpointedChanges", v.HasUncheckpointedChanges);
  w.endObject();
}

// The five flags are written even when false, so a reader need not tell false from missing.
void writeJSON(base::json::Writer& w, const CloudRefStatus& v) {
  w.beginObject();
  base::json::field(w, "localHasHistory", v.LocalHasHistory);
  base::json::field(w, "remoteHasHistory", v.RemoteHasHistory);
  base::json::field(w, "localHasNew", v.LocalHasNew);
  base::json::field(w, "remoteHasNew", v.RemoteHasNew);
  base::json::field(w, "diverged", v.Diverged);
  base::json::fieldIfSet(w, "localRefs", v.LocalRefs);
  base::json::fieldIfSet(w, "remoteRefs", v.RemoteRefs);
  w.endObject();
}

base::Result<bool> HasUncheckpointedChanges(const std::string& projectFolder) {
  // The kept answer itself: the cloud status poll asks this of a folder of thousands of files.
  auto status = GetSharedStatus(projectFolder);
  if (!status.ok()) return status.error();
  // Without a latest snapshot there is nothing to compare with, so a folder with no history
  // reports no changes, whatever files it holds.
  if ((*status)->LatestID.empty()) return false;
  return statusHasChanges(**status);
}


// Judges whether this folder may be linked to or synced with the cloud project. The lineage is
// asked for here, so the call can write to the local store.
base::Result<CloudLinkSafety> CompareCloudProject(const std::string& projectFolder, const CloudProjectSummary& project,
                                                  const std::vector<CloudCheckpoint>& checkpoints) {
  base::Result<Gathered> g = gather(projectFolder, true);
  if (!g.ok()) return g.error();
  base::Result<bool> dirty = HasUncheckpointedChanges(g->root);
  if (!dirty.ok()) return dirty.error();
  const std::map<std::string, std::string> cloudHeads = refHeadMap(project.Refs);
  CloudLinkSafety v;
  // The starting verdict. It stands when the shared ideas have equal heads, even if either side
  // also has ideas of its own.
  setVerdict(v, "safe", "Cloud project is safe to connect.");
  v.LocalLineageID = g->lineage;
  v.RemoteLineageID = project.LineageID;
  v.LocalRefs = g->localRefs;
  v.RemoteRefs = normalizeCloudRefs(project.Refs);
  v.HasUncheckpointedChanges = *dirty;

  const RefRelations r = relateRefs(g->root, g->localHeads, cloudHeads, checkpoints);
  const bool localHistory = !g->localHeads.empty();
  // Tested before the lineage: a cloud project without heads has no history that a sync could
  // displace.
  if (cloudHeads.empty()) {
    setVerdict(v, "first_push", "Cloud project has no checkpoints yet.");
  } else if (!project.LineageID.empty() && project.LineageID != g->lineage && (localHistory || *dirty)) {
    // Needs a cloud lineage that is known and different, plus something local at stake. A folder
    // with neither history nor unsaved changes falls through to remote_has_history.
    setVerdict(v, "incompatible", "This cloud project appears to be a different DAW project.", kIncompatibleWarning,
               "create_new_project");
  } else if (!localHistory) {
    setVerdict(v, "remote_has_history",
               "Cloud project already has checkpoints. Save a local checkpoint before syncing local changes.");
  } else if (!r.shared) {
    // Both sides have history here but no idea name in common, so no head stands against another.
    setVerdict(v, "safe", "Cloud project has alternate ideas that are not in this local project yet.");
  } else if (r.diverged) {
    // One diverged idea outweighs the rest: if idea A diverged and idea B is merely newer in the
    // cloud, the verdict is still diverged.
    setVerdict(v, "diverged", "Local and cloud checkpoints both changed from the last shared point.",
               "Choose whether to publish the local snapshots as an alternate idea or get the cloud latest first.",
               "review_history");
  } else if (r.newer) {
    // Local work the cloud lacks already sits in an idea of its own (none can be ahead in the
    // idea the cloud moved on): it waits for the pull, it needs no alternate.
    setVerdict(v, "remote_newer",
               r.ahead || r.localOnly
                   ? "Cloud has newer snapshots of another idea. Pull them, then sync your local snapshots."
                   : "Cloud has newer checkpoints. Pull or save local work as an alternate idea before syncing.",
               "", "pull_cloud");
  } else if (r.ahead) {
    // Reached when no shared idea is newer in the cloud or diverged.
    setVerdict(v, "local_ahead", "Local checkpoints can be synced to this cloud project.");
  }
  return v;
}

// Names the ideas where the cloud head descends from the local one. Ideas that diverged, are ahead
// or are missing locally are left out.
base::Result<std::set<std::string>> CloudRefsMovedOnInTheCloud(const std::string& projectFolder,
                                                              const std::vector<CloudRef>& refs,
                                                              const std::vector<CloudCheckpoint>& checkpoints) {
  base::Result<Gathered> g = gather(projectFolder, false);
  if (!g.ok()) return g.error();
  std::set<std::string> movedOn;
  for (const auto& [name, cloud] : refHeadMap(refs)) {
    auto local = g->localHeads.find(name);
    if (local == g->localHeads.end() || local->second == cloud) continue;
    // Relates one idea at a time, because flags gathered over all ideas would not tell which one
    // moved.
    if (relateRefs(g->root, {{name, local->second}}, {{name, cloud}}, checkpoints).newer) movedOn.insert(name);
  }
  return movedOn;
}

// Judges a pull, where the risk is to the local folder and not to the cloud's heads; the tests
// therefore run in another order than in CompareCloudProject.
base::Result<CloudLinkSafety> CompareCloudPull(const std::string& projectFolder, const CloudProjectSummary& project,
                                               const std::vector<CloudCheckpoint>& checkpoints) {
  base::Result<Gathered> g = gather(projectFolder, true);
  if (!g.ok()) return g.error();
  const std::map<std::string, std::string> cloudHeads = refHeadMap(project.Refs);
  bool payloadGap = false;
  for (const auto& [name, cloud] : cloudHeads) {
    auto local = g->localHeads.find(name);
    // Looks for a shared head that both sides agree on but whose content is not all available
    // here. One such head is enough to stop.
    if (local != g->localHeads.end() && local->second == cloud && !localCheckpointPayloadAvailable(g->root, cloud)) {
      payloadGap = true;
      break;
    }
  }
  const bool localHistory = !g->localHeads.empty();
  bool dirty = false;
  // With a payload gap, the folder is compared only if the store has a checkout-cache.json.
  // Without that file dirty stays false, so the pull is not answered with a request to save a
  // snapshot first.
  if (localHistory &&
      (!payloadGap || regularFileExists(base::joinPath(repositoryRoot(g->root), "checkout-cache.json")))) {
    base::Result<bool> changed = HasUncheckpointedChanges(g->root);
    if (!changed.ok()) return changed.error();
    dirty = *changed;
  }
  CloudLinkSafety v;
  setVerdict(v, "safe", "Cloud history is up to date.");
  v.LocalLineageID = g->lineage;
  v.RemoteLineageID = project.LineageID;
  v.LocalRefs = g->localRefs;
  v.RemoteRefs = normalizeCloudRefs(project.Refs);
  v.HasUncheckpointedChanges = dirty;

  const RefRelations r = relateRefs(g->root, g->localHeads, cloudHeads, checkpoints);
  // Unsaved work comes before everything else, even an empty cloud or a foreign lineage.
  if (dirty) {
    setVerdict(v, "uncheckpointed_changes", "Save a snapshot before pulling from Pelmo.", "", "save_snapshot");
  } else if (!project.LineageID.empty() && project.LineageID != g->lineage && localHistory) {
    // Here the lineage is tested before the empty cloud, so a foreign project without heads is
    // incompatible for a pull but first_push for a link.
    setVerdict(v, "incompatible", "This cloud project appears to be a different DAW project.", kIncompatibleWarning,
               "open_cloud_folder");
  } else if (cloudHeads.empty()) {
    setVerdict(v, "cloud_empty", "No cloud snapshots yet.");
  } else if (!localHistory) {
    setVerdict(v, "remote_has_history", "Cloud has snapshots ready to pull.", "", "pull_cloud");
  } else if (r.diverged) {
    setVerdict(v, "diverged", "Local and cloud checkpoints both changed from the last shared point.",
               "Get latest here will replace this project folder with the cloud latest. You can also open the cloud "
               "latest in another folder.",
               "review_history");
  } else if (r.newer || r.cloudOnly || !r.shared) {
    // An idea found only in the cloud counts as something to pull, though it does not affect the
    // link verdict. If shared heads are equal and the cloud has one extra idea, the alternate
    // ideas message is chosen; if a shared idea is newer too, the newer snapshots message wins.
    setVerdict(v, "remote_newer",
               r.cloudOnly && !r.newer ? "Cloud has alternate ideas ready to pull." : "Cloud has newer snapshots ready to pull.",
               "", "pull_cloud");
  } else if (r.ahead) {
    setVerdict(v, "local_ahead", "Nothing new in Pelmo. Your local snapshots are ahead.");
  }
  return v;
}

// Gives flags in place of a single verdict, and asks for neither the lineage nor the state of the
// working files.
base::Result<CloudRefStatus> CompareCloudRefs(const std::string& projectFolder, const std::vector<CloudRef>& refs,
                                              const std::vector<CloudCheckpoint>& checkpoints) {
  base::Result<Gathered> g = gather(projectFolder, false);
  if (!g.ok()) return g.error();
  CloudRefStatus s;
  s.LocalRefs = g->localRefs;
  s.RemoteRefs = normalizeCloudRefs(UsableCloudRefs(refs));
  // Built from the filtered refs that are returned, so the flags and the listed refs describe the
  // same set.
  const std::map<std::string, std::string> cloudHeads = refHeadMap(s.RemoteRefs);
  s.LocalHasHistory = !g->localHeads.empty();
  s.RemoteHasHistory = !cloudHeads.empty();
  const RefRelations r = relateRefs(g->root, g->localHeads, cloudHeads, checkpoints);
  // A diverged idea is new on both sides: if main is at A here and at B in the cloud, and neither
  // descends from the other, all three flags are true.
  s.LocalHasNew = r.localOnly || r.ahead || r.diverged;
  s.RemoteHasNew = r.cloudOnly || r.newer || r.diverged;
  s.Diverged = r.diverged;
  return s;
}

// Lists the cloud refs whose head still has to be fetched, in the order normalizeCloudRefs gives
// them.
base::Result<std::vector<CloudRef>> CloudPullTargetRefs(const std::string& projectFolder,
                                                        const std::vector<CloudRef>& refs,
                                                        const std::vector<CloudCheckpoint>& checkpoints) {
  base::Result<Gathered> g = gather(projectFolder, false);
  if (!g.ok()) return g.error();
  const auto parents = cloudParentsOf(checkpoints);
  std::vector<CloudRef> out;
  for (const CloudRef& ref : normalizeCloudRefs(refs)) {
    auto local = g->localHeads.find(ref.Name);
    // A ref is skipped only if the idea exists here, its local head already contains the cloud
    // head, and that cloud head's content is available. If local C descends from cloud B but a
    // manifest of B is missing, B is still a target. The payload test stands last because it loads
    // the commit and looks up its files.
    const bool known = local != g->localHeads.end() &&
                       isAncestorWithCloud(g->root, ref.HeadID, local->second, parents) &&
                       localCheckpointPayloadAvailable(g->root, ref.HeadID);
    if (!known) out.push_back(ref);
  }
  return out;
}

}  // namespace store
