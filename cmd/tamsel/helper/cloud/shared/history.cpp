/*
 * Finds the cloud checkpoints a folder lacks by following parent links back from given heads.
 * cloudRemoteHistory resolves ids from records fetched during the call, then from a process-wide
 * cache, and passes the rest to fetchCloudAncestry, which pages through the service's answers.
 * Those answers feed the cache and the walk resumes, until each branch ends at a root, a
 * checkpoint held locally or an id the service does not know. The remaining helpers pick heads
 * from local and cloud refs.
 */
#include "cmd/tamsel/helper/cloud/shared/history.h"

#include <deque>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "cmd/tamsel/cloud/cloud_api.h"
#include "cmd/tamsel/helper/cloud/shared/action.h"
#include "internal/store/cloud/cloud_lookup.h"
#include "internal/store/cloud/cloud_refs.h"
#include "internal/store/init.h"

namespace tamsel {

using base::json::field;

namespace {

std::mutex cloudCheckpointCacheMu;
// Does not lock by itself: hold cloudCheckpointCacheMu before calling and for as long as the
// reference is used. The map is never freed, so threads still running at process exit cannot meet
// a destroyed one.
std::map<std::string, std::unordered_map<std::string, store::CloudCheckpoint>>& cloudCheckpointCache() {
  static auto* cache = new std::map<std::string, std::unordered_map<std::string, store::CloudCheckpoint>>();
  return *cache;
}

// Keeps just what a walk needs, so a table of many thousands of entries stays small. The other
// fields of a cached record are left at their defaults.
store::CloudCheckpoint reduced(const store::CloudCheckpoint& checkpoint) {
  store::CloudCheckpoint out;
  out.ID = checkpoint.ID;
  out.IdeaID = checkpoint.IdeaID;
  out.ParentIDs = checkpoint.ParentIDs;
  out.CreatedAt = checkpoint.CreatedAt;
  return out;
}

// The list may be unset, and the static empty vector gives that case something valid to refer to.
// Otherwise the reference points into the checkpoint and must not outlive it.
const std::vector<std::string>& parentsOf(const store::CloudCheckpoint& checkpoint) {
  static const std::vector<std::string> none;
  return checkpoint.ParentIDs ? *checkpoint.ParentIDs : none;
}

bool heldLocally(const std::string& root, const std::string& id) {
  return store::CloudObjectExists(root, store::CloudObject{id, "checkpoint", 0, "", ""});
}

}  // namespace

// With a limit of 2, the ids a, blank, a, b, c give a and b. Skipped ids do not count towards the
// limit.
std::vector<std::string> uniqueCloudIDs(const std::vector<std::string>& ids, size_t limit) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const std::string& id : ids) {
    if (out.size() >= limit) break;
    if (id.empty() || !seen.insert(id).second) continue;
    out.push_back(id);
  }
  return out;
}

bool cachedCloudCheckpoint(const std::string& projectID, const std::string& checkpointID, store::CloudCheckpoint& out) {
  std::lock_guard<std::mutex> lock(cloudCheckpointCacheMu);
  auto& cache = cloudCheckpointCache();
  auto project = cache.find(projectID);
  if (project == cache.end()) return false;
  auto it = project->second.find(checkpointID);
  if (it == project->second.end()) return false;
  // Copied while the lock is held, so the caller's record survives a later reset of the table. On
  // a miss, out is left untouched.
  out = it->second;
  return true;
}

void cacheCloudCheckpoints(const std::string& projectID, const std::vector<store::CloudCheckpoint>& checkpoints) {
  std::lock_guard<std::mutex> lock(cloudCheckpointCacheMu);
  auto& cache = cloudCheckpointCache();
  auto project = cache.find(projectID);
  // A table that would outgrow the limit starts again, so memory stays bounded.
  if (project == cache.end() || project->second.size() + checkpoints.size() > kCloudCheckpointCacheLimit) {
    // Only this project's table is dropped. With 49,900 entries and 128 arriving, the sum of
    // 50,028 exceeds the limit and just the new 128 remain. Arriving ids that are already cached
    // count too, so a reset can come a little early.
    project = cache.insert_or_assign(projectID, std::unordered_map<std::string, store::CloudCheckpoint>{}).first;
  }
  for (const store::CloudCheckpoint& checkpoint : checkpoints) project->second[checkpoint.ID] = reduced(checkpoint);
}

void clearCloudCheckpointCacheForTests() {
  std::lock_guard<std::mutex> lock(cloudCheckpointCacheMu);
  cloudCheckpointCache().clear();
}

// Works through a queue: each round sends a batch of ids, records what came back, and queues
// parents and frontier ids not yet dealt with. It succeeds when the queue runs empty; on any error
// the checkpoints gathered so far are not returned.
base::Result<cloudAncestryResult> fetchCloudAncestry(const store::Context& ctx, const std::string& projectID,
                                                     const std::vector<std::string>& startIDs,
                                                     const std::vector<std::string>& stopIDs,
                                                     const std::function<bool(const std::string&)>& known,
                                                     cloudCommitPlans* plans) {
  // Stop ids past the first 256 distinct ones are not sent. The same list goes with each page.
  const std::vector<std::string> stops = uniqueCloudIDs(stopIDs, kCloudAncestryPageIDs);
  cloudAncestryResult result;
  std::unordered_set<std::string> fetched;
  std::deque<std::string> queue;
  std::unordered_set<std::string> queued;
  // Refuses blanks and ids already answered, waiting or known to the caller. An empty known
  // function is allowed and filters nothing.
  auto enqueue = [&](const std::string& id) {
    if (id.empty() || fetched.count(id) || result.missing.count(id) || queued.count(id)) return;
    if (known && known(id)) return;
    queued.insert(id);
    queue.push_back(id);
  };
  for (const std::string& id : startIDs) enqueue(id);

  for (size_t pages = 0;; pages++) {
    // A page can list B, whose parent A gets queued, and then A itself. Without this sweep A would
    // be requested again although its record has arrived.
    std::erase_if(queue, [&](const std::string& id) {
      if (!fetched.count(id) && !result.missing.count(id)) return false;
      queued.erase(id);
      return true;
    });
    if (queue.empty()) return result;
    if (base::Error err = ctx.err()) return err;
    // Tested after the empty queue, so a history that ends just at a limit is still returned. The
    // count is checked between pages, so the last page may carry it past the limit.
    if (pages >= kCloudAncestryMaxPages || result.checkpoints.size() >= kCloudAncestryMaxCheckpoints) {
      return base::Error::New("cloud history is too long to read");
    }
    std::vector<std::string> start;
    while (!queue.empty() && start.size() < kCloudAncestryPageIDs) {
      start.push_back(queue.front());
      // An id that was sent no longer counts as queued, so the frontier can bring it back if this
      // page does not answer it.
      queued.erase(queue.front());
      queue.pop_front();
    }
    const std::string request = cloudActionRequest("listCheckpointAncestry", [&](base::json::Writer& w) {
      field(w, "projectId", projectID);
      field(w, "startIds", start);
      field(w, "stopIds", stops);
      field(w, "limit", kCloudAncestryPageLimit);
      if (plans != nullptr) {
        field(w, "commitDownloads", true);
        field(w, "regionHint", cloudRegionHint());
      }
    });
    pluginCloudResponse reply;
    if (cloudActionResult sent = sendCloudAction(ctx, request, &reply)) return sent.error;
    if (plans != nullptr) {
      for (const pluginCloudUpload& plan : reply.CommitDownloads) (*plans)[plan.ID] = plan;
    }
    // Only a new checkpoint or a newly missing id counts as progress. A service that repeats the
    // same page, or sends nothing but a frontier, ends in an error instead of a loop.
    bool progressed = false;
    for (const std::string& id : reply.MissingIDs) {
      if (!id.empty() && result.missing.insert(id).second) progressed = true;
    }
    for (const store::CloudCheckpoint& checkpoint : reply.Checkpoints) {
      if (checkpoint.ID.empty() || !fetched.insert(checkpoint.ID).second) continue;
      progressed = true;
      result.checkpoints.push_back(checkpoint);
      for (const std::string& parent : parentsOf(checkpoint)) enqueue(parent);
    }
    if (!progressed) return base::Error::New("cloud history page made no progress");
    // Read after the checkpoints and missing ids, so frontier ids this page has already answered
    // are refused by enqueue.
    for (const std::string& id : reply.Frontier) enqueue(id);
  }
}

base::Result<std::vector<store::CloudCheckpoint>> cloudRemoteHistory(const store::Context& ctx,
                                                                     const std::string& projectRoot,
                                                                     const std::string& projectID,
                                                                     const std::vector<std::string>& heads,
                                                                     cloudCommitPlans* plans) {
  // Sent as stop ids. If the folder's refs cannot be read the list is empty, and the walk still
  // ends at local checkpoints through its own test.
  const std::vector<std::string> held = localHeldHeads(projectRoot);
  std::unordered_map<std::string, store::CloudCheckpoint> fetched;
  std::unordered_set<std::string> visited;
  std::set<std::string> missing;
  std::unordered_map<std::string, bool> localCache;
  // Remembers each answer, so the store is asked once per id and the answer cannot change in the
  // middle of the walk.
  auto local = [&](const std::string& id) {
    auto it = localCache.find(id);
    if (it != localCache.end()) return it->second;
    return localCache[id] = heldLocally(projectRoot, id);
  };
  // Records fetched in this call come first because they are as the service sent them. Cached ones
  // are reduced, so callers can rely only on id, idea, parents and time in the result.
  auto lookup = [&](const std::string& id, store::CloudCheckpoint& out) {
    if (auto it = fetched.find(id); it != fetched.end()) {
      out = it->second;
      return true;
    }
    return cachedCloudCheckpoint(projectID, id, out);
  };

  std::vector<store::CloudCheckpoint> result;
  std::vector<std::string> stack = heads;
  // Each round walks as far as memory allows and collects the unknown ids for one fetch. If D and
  // its parent C are cached but C's parent B is not, D and C join the result, B is fetched, and
  // the next round starts from B.
  while (!stack.empty()) {
    std::vector<std::string> unresolved;
    while (!stack.empty()) {
      const std::string id = std::move(stack.back());
      stack.pop_back();
      // Ends a branch, and also keeps a checkpoint reached through two children from appearing
      // twice.
      if (id.empty() || visited.count(id) || missing.count(id) || local(id)) continue;
      store::CloudCheckpoint checkpoint;
      if (!lookup(id, checkpoint)) {
        unresolved.push_back(id);
        continue;
      }
      visited.insert(id);
      // Must come before the move below, since the parent list belongs to the checkpoint being
      // moved.
      for (const std::string& parent : parentsOf(checkpoint)) stack.push_back(parent);
      result.push_back(std::move(checkpoint));
    }
    if (unresolved.empty()) break;
    // Stops the fetch from asking for parents this walk can resolve itself.
    auto known = [&](const std::string& id) {
      store::CloudCheckpoint ignored;
      return visited.count(id) > 0 || local(id) || lookup(id, ignored);
    };
    base::Result<cloudAncestryResult> page = fetchCloudAncestry(ctx, projectID, unresolved, held, known, plans);
    if (!page.ok()) return page.error();
    // Kept here as well as in the shared cache, because a table reset could drop the records
    // before the next round looks them up.
    for (const store::CloudCheckpoint& checkpoint : page->checkpoints) fetched[checkpoint.ID] = checkpoint;
    cacheCloudCheckpoints(projectID, page->checkpoints);
    missing.insert(page->missing.begin(), page->missing.end());
    // An id the service answered neither way is asked once more; a second silence fails there.
    stack = std::move(unresolved);
    std::erase_if(stack, [&](const std::string& id) { return missing.count(id) > 0; });
    bool progressed = !page->checkpoints.empty() || !page->missing.empty();
    if (!progressed) return base::Error::New("cloud history page made no progress");
  }
  return result;
}

std::vector<std::string> localHeldHeads(const std::string& projectRoot) {
  // Failures give an empty list because the result only shortens the walk; sharedRefHeads, whose
  // result decides what is walked, returns them as errors.
  if (store::InitIfPresent(projectRoot)) return {};
  base::Result<std::vector<store::CloudRef>> refs = store::LocalCloudRefs(projectRoot);
  if (!refs.ok()) return {};
  std::vector<std::string> out;
  for (const store::CloudRef& ref : *refs) {
    if (!ref.HeadID.empty() && heldLocally(projectRoot, ref.HeadID)) out.push_back(ref.HeadID);
  }
  return out;
}

base::Result<std::vector<std::string>> sharedRefHeads(const std::string& projectRoot,
                                                      const std::vector<store::CloudRef>& refs) {
  if (base::Error err = store::InitIfPresent(projectRoot)) return err;
  base::Result<std::vector<store::CloudRef>> local = store::LocalCloudRefs(projectRoot);
  if (!local.ok()) return local.error();
  std::map<std::string, std::string> localHeads;
  for (const store::CloudRef& ref : *local) localHeads[ref.Name] = ref.HeadID;
  std::vector<std::string> out;
  for (const store::CloudRef& ref : store::UsableCloudRefs(refs)) {
    auto it = localHeads.find(ref.Name);
    // With a local idea at A and the cloud's idea of the same name at B, B is returned. Ideas
    // found on one side only, equal heads and blank heads are skipped.
    if (it == localHeads.end() || it->second.empty() || ref.HeadID.empty() || it->second == ref.HeadID) continue;
    out.push_back(ref.HeadID);
  }
  return out;
}

// Needs no folder. Two refs with the same head give it twice, which the history walk tolerates.
std::vector<std::string> cloudRefHeads(const std::vector<store::CloudRef>& refs) {
  std::vector<std::string> out;
  for (const store::CloudRef& ref : store::UsableCloudRefs(refs)) {
    if (!ref.HeadID.empty()) out.push_back(ref.HeadID);
  }
  return out;
}

}  // namespace tamsel
