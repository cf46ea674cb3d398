/*
 * Works out which checkpoint records and manifests a pull lacks. The walk comes first: it follows
 * parents from the given heads through both the cloud's history and the folder's store, and
 * gathers the cloud's checkpoints, the reachable IDs and the manifests missing for commits found
 * only locally. The planning step takes that result, downloads the missing records into the
 * folder, then reads them back, because only a loaded commit names its manifests. It ends with
 * download plans for the manifests and leaves fetching them to its caller.
 */
#include "cmd/tamsel/helper/cloud/pull/pull_plan.h"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "cmd/tamsel/cloud/cloud_api.h"
#include "cmd/tamsel/cloud/cloud_download.h"
#include "cmd/tamsel/helper/cloud/shared/action.h"
#include "internal/store/cloud/cloud_lookup.h"
#include "internal/store/records/refs.h"

namespace tamsel {

using base::json::field;

namespace {

bool objectHeld(const std::string& root, const std::string& id, const std::string& kind) {
  return store::CloudObjectExists(root, store::CloudObject{id, kind, 0, "", ""});
}

// Maps each manifest ID to its kind. Blank IDs are skipped, and an ID named twice keeps the kind
// it was first added with.
std::map<std::string, std::string> manifestsOf(const store::Commit& commit) {
  std::map<std::string, std::string> out;
  auto add = [&](const std::string& id, const char* kind) {
    if (!id.empty()) out.emplace(id, kind);
  };
  if (commit.AbletonSets) {
    for (const store::AbletonSetEntry& set : *commit.AbletonSets) add(set.Manifest, "manifest");
  }
  for (const store::ProjectDocumentEntry& document : commit.ProjectDocuments) add(document.Manifest, "manifest");
  add(commit.SessionManifest, "session-manifest");
  return out;
}

std::vector<std::string> sortedKeys(const std::set<std::string>& ids) { return {ids.begin(), ids.end()}; }

}  // namespace

// Works in rounds, because either side may hold the middle of a chain. Say the head is C, the
// cloud returns C with parent B, and B is only in the folder, with parent A stored nowhere
// locally: round one reaches C and B and queues A, and round two asks the cloud for A. An ID is
// queued only if it was never requested, so the rounds end.
base::Result<cloudPullHistory> walkCloudPullHistory(const store::Context& ctx, const std::string& projectRoot,
                                                    const std::string& projectID,
                                                    const std::vector<std::string>& heads, cloudCommitPlans plans) {
  cloudPullHistory result;
  result.commitPlans = std::move(plans);
  std::unordered_set<std::string> requested;
  std::unordered_set<std::string> visited;
  std::unordered_map<std::string, store::CloudCheckpoint> remoteByID;
  std::vector<std::string> pending = heads;
  while (!pending.empty()) {
    for (const std::string& id : pending) requested.insert(id);
    base::Result<std::vector<store::CloudCheckpoint>> walked =
        cloudRemoteHistory(ctx, projectRoot, projectID, pending, &result.commitPlans);
    if (!walked.ok()) return walked.error();
    for (store::CloudCheckpoint& checkpoint : *walked) {
      // A later round can return a checkpoint again; the first copy stays, so the remote list
      // holds each ID once.
      if (remoteByID.count(checkpoint.ID)) continue;
      remoteByID[checkpoint.ID] = checkpoint;
      result.remote.push_back(std::move(checkpoint));
    }
    std::vector<std::string> next;
    std::vector<std::string> stack = pending;
    while (!stack.empty()) {
      // Taken by value, since pushing parents below can reallocate the stack.
      const std::string id = std::move(stack.back());
      stack.pop_back();
      if (id.empty() || visited.count(id)) continue;
      // The cloud's record is preferred even when the folder has the commit too. Its manifests are
      // left to planCloudPullMetadata, which loads every remote checkpoint.
      if (auto remote = remoteByID.find(id); remote != remoteByID.end()) {
        visited.insert(id);
        result.reachable.push_back(id);
        if (remote->second.ParentIDs) {
          for (const std::string& parent : *remote->second.ParentIDs) stack.push_back(parent);
        }
        continue;
      }
      base::Result<store::Commit> commit = store::LoadCommit(projectRoot, id);
      if (!commit.ok()) {
        // Asked once; what neither side can resolve is left out.
        if (!requested.count(id) && std::find(next.begin(), next.end(), id) == next.end()) next.push_back(id);
        continue;
      }
      visited.insert(id);
      result.reachable.push_back(id);
      // The planning step loads only remote checkpoints, so a local commit's missing manifests
      // must be noted here.
      for (const auto& [manifest, kind] : manifestsOf(*commit)) {
        if (!objectHeld(projectRoot, manifest, kind)) result.manifests.emplace(manifest, kind);
      }
      for (const std::string& parent : commit->ParentIDs) stack.push_back(parent);
    }
    pending = std::move(next);
  }
  return result;
}

// A failed load also gives an empty map, so only the error tells it from a commit without
// manifests.
std::map<std::string, std::string> checkpointManifests(const std::string& projectRoot, const std::string& checkpointID,
                                                       base::Error* error) {
  base::Result<store::Commit> commit = store::LoadCommit(projectRoot, checkpointID);
  if (!commit.ok()) {
    if (error != nullptr) *error = commit.error();
    return {};
  }
  return manifestsOf(*commit);
}

cloudPullMetadata planCloudPullMetadata(const store::Context& ctx, const std::string& projectRoot,
                                        const std::string& projectID, const cloudPullHistory& history) {
  cloudPullMetadata out;
  std::vector<pluginCloudUpload> recordPlans;
  std::set<std::string> unplanned;
  for (const store::CloudCheckpoint& checkpoint : history.remote) {
    if (objectHeld(projectRoot, checkpoint.ID, "checkpoint")) continue;
    // The history walk may already have obtained this record's plan; only the rest are asked for
    // below.
    if (auto plan = history.commitPlans.find(checkpoint.ID); plan != history.commitPlans.end()) {
      recordPlans.push_back(plan->second);
    } else {
      unplanned.insert(checkpoint.ID);
    }
  }
  base::Result<std::vector<pluginCloudUpload>> planned = planCloudObjectDownloads(ctx, projectID, sortedKeys(unplanned));
  if (!planned.ok()) {
    out.error = planned.error();
    return out;
  }
  recordPlans.insert(recordPlans.end(), planned->begin(), planned->end());
  if (!recordPlans.empty()) {
    CloudDownloadOptions options;
    options.refresh = cloudDownloadRefresh(projectID);
    CloudDownloadResult downloaded = downloadCloudObjectsToDestination(ctx, projectRoot, recordPlans, options);
    // Set before the error check, so a failed download still reports what arrived.
    out.downloaded = downloaded.downloaded;
    if (downloaded.error) {
      out.error = downloaded.error;
      return out;
    }
  }
  // A set, so a manifest shared by several checkpoints is planned once.
  std::set<std::string> wanted;
  for (const auto& [id, kind] : history.manifests) wanted.insert(id);
  // Covers checkpoints whose record was already held as well: with three remote checkpoints and
  // one held, two records are downloaded but all three are read, as the held one's manifests may
  // still be missing.
  for (const store::CloudCheckpoint& checkpoint : history.remote) {
    base::Error err;
    const std::map<std::string, std::string> manifests = checkpointManifests(projectRoot, checkpoint.ID, &err);
    if (err) {
      out.error = err;
      return out;
    }
    for (const auto& [id, kind] : manifests) {
      if (!objectHeld(projectRoot, id, kind)) wanted.insert(id);
    }
  }
  base::Result<std::vector<pluginCloudUpload>> manifests = planCloudObjectDownloads(ctx, projectID, sortedKeys(wanted));
  if (!manifests.ok()) {
    out.error = manifests.error();
    return out;
  }
  out.manifestPlans = std::move(*manifests);
  return out;
}

}  // namespace tamsel
