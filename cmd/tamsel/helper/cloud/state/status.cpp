/*
 * Works out the single state a project folder is in towards its cloud project and serves it to the
 * window. cloudFolderStatus looks at local facts first (a running upload, a waiting alternate, a
 * leftover journal, a missing link) and asks the service only when none of them decides. The
 * service's plan is then compared with the folder's refs, and cloudStatusFromRefs picks the state.
 * The caller supplies the function that gets the plan: the window's route goes through a shared
 * cache, while the status after an operation is requested directly. The wording for most states
 * comes from one table.
 */
#include "cmd/tamsel/helper/cloud/state/status.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "cmd/tamsel/account/account_status.h"
#include "cmd/tamsel/account/service_client.h"
#include "cmd/tamsel/helper/cloud/shared/action.h"
#include "cmd/tamsel/helper/cloud/shared/active.h"
#include "cmd/tamsel/helper/cloud/shared/history.h"
#include "cmd/tamsel/helper/cloud/shared/window_wait.h"
#include "cmd/tamsel/helper/cloud/shared/local_index.h"
#include "cmd/tamsel/helper/cloud/shared/project_summary.h"
#include "cmd/tamsel/helper/cloud/shared/reply_head.h"
#include "cmd/tamsel/helper/cloud/shared/status_cache.h"
#include "cmd/tamsel/helper/cloud/state/interrupted_pull.h"
#include "cmd/tamsel/helper/cloud/state/pending_alternate.h"
#include "cmd/tamsel/helper/http/reply_helpers.h"
#include "internal/base/clock.h"
#include "internal/base/path_text.h"
#include "internal/base/sha256.h"
#include "internal/base/unicode.h"
#include "internal/store/cloud/cloud_transfer_lock.h"
#include "internal/store/init.h"
#include "internal/store/records/config.h"

namespace tamsel {

using base::json::field;
using base::json::fieldIfSet;

// Absent parts are left out of the object instead of being written as null.
void writeJSON(base::json::Writer& w, const cloudStatusResponse& v) {
  beginCloudReplyObject(w, v);
  if (v.project) field(w, "project", *v.project);
  if (v.remote) field(w, "remote", *v.remote);
  if (v.refStatus) field(w, "refStatus", *v.refStatus);
  if (v.journal) field(w, "journal", *v.journal);
  w.endObject();
}

// This is also the form in which the plan cache keeps a plan, so a field added here must be added
// to readJSON too, or it is lost on the way through the cache.
void writeJSON(base::json::Writer& w, const cloudStatusPlan& v) {
  w.beginObject();
  field(w, "project", v.project);
  field(w, "remoteRefs", v.remoteRefs);
  // Leaving the key out keeps "not listed" apart from an empty list: the first can start a history
  // walk, the second is a complete answer.
  if (v.checkpoints) field(w, "checkpoints", *v.checkpoints);
  field(w, "historyProtocolVersion", v.historyProtocolVersion);
  w.endObject();
}

base::Error readJSON(const base::json::Value& v, cloudStatusPlan& out) {
  base::json::ObjectReader r(v, "cloudStatusPlan");
  r.field("project", out.project).field("remoteRefs", out.remoteRefs).field("checkpoints", out.checkpoints);
  r.field("historyProtocolVersion", out.historyProtocolVersion);
  return r.error();
}

namespace {

std::string lowerTrimmed(std::string_view text) {
  std::string out(base::trimSpace(text));
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // plain char can give for bytes outside ASCII.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The state table: one row per state name.
const std::vector<cloudStatusWords>& stateTable() {
  // Columns are state, message, warning and recommended action. "sync_incomplete" and
  // "linked_refresh_failed" have no row, because their messages depend on the case and are set
  // where the answer is built.
  static const std::vector<cloudStatusWords> rows = {
      {"syncing", "Syncing checkpoints.", "", ""},
      {"sync_cancelled", "Sync canceled. Nothing was published.", "", ""},
      {"pulling", "Pulling cloud snapshots.", "", ""},
      {"pull_incomplete", "A previous pull was interrupted. Try pulling again.", "", ""},
      {"unlinked", "Create or connect a cloud project to sync.", "", ""},
      {"remote_missing",
       "The linked cloud project is no longer available. Choose or create a remote project to keep syncing.", "",
       "choose_remote_project"},
      {"remote_unavailable",
       "You no longer have access to the linked cloud project. Choose or create a remote project to keep syncing.", "",
       "choose_remote_project"},
      {"empty", "Save a snapshot to start cloud sync.", "", ""},
      {"incompatible", "Remote project needs review.",
       "This local DAW project does not appear to match that cloud project. Syncing could overwrite which version is "
       "shown as latest. Create a new cloud project instead, or continue only if you are sure these belong together.",
       "open_cloud_folder"},
      {"diverged", "Local and cloud both changed.",
       "Get latest here will replace this project folder with the cloud latest. You can also open the cloud latest in "
       "another folder.",
       "review_history"},
      {"local_ahead", "Local snapshots are ready to sync.", "", ""},
      {"first_push", "Local snapshots are ready to sync.", "", ""},
      {"remote_newer", "Cloud snapshots are ready.", "", "pull_cloud"},
      {"remote_has_history", "Cloud snapshots are ready.", "", "pull_cloud"},
      {"synced", "Everything up to date.", "", ""},
  };
  return rows;
}

constexpr const char* kLocalAheadCloudNewer =
    "Your local snapshots are ahead, and the cloud has new snapshots of another idea. Pull them, then sync.";
constexpr const char* kAlternateWaiting = "Finish the interrupted alternate upload. Try syncing again.";
constexpr const char* kSyncInterrupted = "A previous sync was interrupted. Try syncing again.";

// Builds a reply from the table. For a state without a row the message is blank, so a caller that
// answers "sync_incomplete" has to set its own.
cloudStatusResponse answer(const std::string& state, bool ok = true) {
  cloudStatusWords words = cloudStatusWordsOf(state);
  cloudStatusResponse out;
  out.ok = ok;
  out.state = state;
  out.message = words.message;
  out.warning = words.warning;
  out.recommendedAction = words.recommendedAction;
  return out;
}

// Reports the failure inside a normal response with ok set to false, keeping the link so the reply
// still says which project it concerns. cloudStatusAfterOperation treats such a response as no
// status at all.
cloudStatusResponse refreshFailed(const base::Error& err, const std::optional<store::CloudRemote>& remote) {
  cloudStatusResponse out;
  out.ok = false;
  out.state = "linked_refresh_failed";
  out.message = err.message();
  out.remote = remote;
  return out;
}

// Works on a copy, so the caller's journal keeps its lists. Stage, direction and failure texts
// stay, as cloudFolderStatus still decides by them.
store::CloudSyncJournal reducedJournal(store::CloudSyncJournal journal) {
  journal.ExpectedRefs.clear();
  journal.TargetRefs.clear();
  journal.ObjectIDs.clear();
  journal.CheckpointIDs.clear();
  journal.CompletedObjectIDs.clear();
  journal.MultipartUploads.clear();
  return journal;
}

// A transfer of another process (a pull, or an upload of a helper still finishing) holds the
// store's transfer lock.
bool transferRunsElsewhere(const std::string& root) {
  // Tests the lock by trying to take it. Only the "transfer running" error counts; failing for
  // another reason is read as no transfer.
  base::Result<store::LockHandle> transfer = store::acquireCloudTransferLock(root);
  return !transfer.ok() && transfer.error().is(store::kCloudTransferRunning);
}

store::CloudProjectSummary summaryOfRemote(const store::CloudRemote& remote, std::vector<store::CloudRef> refs) {
  store::CloudProjectSummary s = summaryFromLink(remote);
  s.Refs = std::move(refs);
  return s;
}

}  // namespace

// Starts the walk from the heads sharedRefHeads selects. Without one there is nothing to walk
// from, and the answer is an empty list, not an error.
base::Result<std::vector<store::CloudCheckpoint>> cloudStatusHistory(const store::Context& ctx,
                                                                     const std::string& projectRoot,
                                                                     const std::string& projectID,
                                                                     const std::vector<store::CloudRef>& refs) {
  base::Result<std::vector<std::string>> heads = sharedRefHeads(projectRoot, refs);
  if (!heads.ok()) return heads.error();
  if (heads->empty()) return std::vector<store::CloudCheckpoint>();
  return cloudRemoteHistory(ctx, projectRoot, projectID, *heads, nullptr);
}

// An unknown state comes back under its own name with blank words, so the lookup cannot fail.
cloudStatusWords cloudStatusWordsOf(const std::string& state) {
  for (const cloudStatusWords& row : stateTable()) {
    if (row.state == state) return row;
  }
  return {state, "", "", ""};
}

// Turns the comparison into a state, and the order of the tests is the rule: lineage before refs,
// divergence before one-sided news. With local history, new local work and nothing in the cloud it
// passes the earlier tests and ends at "first_push"; with cloud history as well it would be
// "local_ahead".
cloudStatusWords cloudStatusFromRefs(const std::string& localLineageID, const std::string& remoteLineageID,
                                     const std::optional<store::CloudRefStatus>& refStatus) {
  auto words = [](const char* state) { return cloudStatusWordsOf(state); };
  if (!refStatus) return words("empty");
  const store::CloudRefStatus& s = *refStatus;
  // A lineage mismatch needs snapshots in the folder and a known cloud lineage. An empty folder
  // may therefore take in any project, and a project that reports no lineage is not called
  // incompatible.
  if (s.LocalHasHistory && !remoteLineageID.empty() && remoteLineageID != localLineageID) return words("incompatible");
  if (!s.LocalHasHistory && !s.RemoteHasHistory) return words("empty");
  // Only an idea moved on on both sides is diverged, as the sync and the pull judge it. New work
  // on each side in different ideas is offered as a pull first, and says so: the pull brings the
  // cloud's ideas and never writes an earlier snapshot over the folder's own newer one, and the
  // sync is refused while the cloud has a newer head of a shared idea.
  if (s.Diverged) return words("diverged");
  // Keeps the state and action of "remote_newer" but replaces the message. The words must be
  // passed on as returned, since looking the state up again would bring back the table's message.
  if (s.RemoteHasNew && s.LocalHasNew) {
    cloudStatusWords both = words("remote_newer");
    both.message = kLocalAheadCloudNewer;
    return both;
  }
  if (s.RemoteHasNew) return words(s.LocalHasHistory ? "remote_newer" : "remote_has_history");
  if (s.LocalHasNew) return words(s.RemoteHasHistory ? "local_ahead" : "first_push");
  return words("synced");
}

// Lays the service's description over the stored link. Blank values are skipped, so a sparse reply
// cannot erase what the link already knows, and link fields not listed here are carried over.
std::optional<store::CloudRemote> cloudStatusRemote(const std::optional<store::CloudRemote>& remote,
                                                    const store::CloudProjectSummary& summary) {
  if (!remote) return std::nullopt;
  store::CloudRemote merged = *remote;
  const std::pair<std::string*, const std::string*> fields[] = {
      {&merged.ProjectID, &summary.ID},           {&merged.OwnerUsername, &summary.OwnerUsername},
      {&merged.ProjectSlug, &summary.Slug},       {&merged.ProjectName, &summary.Name},
      {&merged.ProjectURL, &summary.ProjectURL},  {&merged.Visibility, &summary.Visibility},
      {&merged.LineageID, &summary.LineageID}};
  for (const auto& [target, value] : fields) {
    if (!value->empty()) *target = *value;
  }
  // Runs after the merge so that a missing URL is built from the newest owner and slug.
  if (merged.ProjectURL.empty()) merged.ProjectURL = cloudSummaryURL(summaryOfRemote(merged, {}));
  return merged;
}

// Recognizes a lost project by the wording of the error, since a phrase in the text is all it
// tests. Case, outer spaces and outer periods are removed first, so "Cloud project not found."
// gives "remote_missing". An error that matches no phrase yields nothing and is left to the caller
// as an ordinary failure.
std::optional<cloudUnavailableProject> classifyUnavailableLinkedCloudProject(const base::Error& err) {
  if (!err) return std::nullopt;
  std::string text = lowerTrimmed(err.message());
  while (!text.empty() && text.front() == '.') text.erase(text.begin());
  while (!text.empty() && text.back() == '.') text.pop_back();
  auto contains = [&](const char* phrase) { return text.find(phrase) != std::string::npos; };
  for (const char* phrase : {"cloud project not found", "project not found", "cloud project owner not found",
                             "cloud project is no longer available"}) {
    if (contains(phrase)) return cloudUnavailableProject{"remote_missing", cloudStatusWordsOf("remote_missing").message};
  }
  // Tried second, so a message that carries phrases of both kinds is reported as missing and not
  // as an access problem.
  for (const char* phrase : {"do not have write access to this cloud project", "do not have access to this cloud project",
                             "not authorized for this cloud project", "unauthorized for this cloud project",
                             "forbidden for this cloud project"}) {
    if (contains(phrase)) {
      return cloudUnavailableProject{"remote_unavailable", cloudStatusWordsOf("remote_unavailable").message};
    }
  }
  return std::nullopt;
}

// Tells a service that does not know the requested action from one that failed at it; the linked
// status then falls back to the refs of the last sync.
bool isUnsupportedCloudActionError(const base::Error& err) {
  return err && lowerTrimmed(err.message()).find("unsupported cloud action") != std::string::npos;
}

// Compares the folder with a given cloud summary without asking the service. Asking has an effect
// on disk: the store is initialized and the folder's lineage ensured before the refs are compared.
// Errors go back as errors, so each caller decides how to present them.
base::Result<cloudStatusResponse> cloudSnapshotStatus(const std::string& projectRoot,
                                                      const store::CloudProjectSummary& summary,
                                                      const std::vector<store::CloudCheckpoint>& checkpoints) {
  if (base::Error err = store::Init(projectRoot)) return err;
  base::Result<std::string> lineage = store::EnsureProjectLineageID(projectRoot);
  if (!lineage.ok()) return lineage.error();
  base::Result<store::CloudRefStatus> refs = store::CompareCloudRefs(projectRoot, summary.Refs, checkpoints);
  if (!refs.ok()) return refs.error();
  cloudStatusWords words = cloudStatusFromRefs(*lineage, summary.LineageID, *refs);
  cloudStatusResponse out = answer(words.state);
  // answer() has filled in the table's message; this puts back the one chosen for the case, which
  // differs when both sides have new work in different ideas.
  out.message = words.message;
  out.project = summary;
  out.refStatus = *refs;
  out.comparedCheckpoints = checkpoints;
  return out;
}

// Uses the refs recorded at the last sync in place of the cloud's current ones. Local work since
// then shows up, but anything others have sent to the cloud since does not. No checkpoints are
// passed, as none are known here.
base::Result<cloudStatusResponse> linkedCloudStatusFromCachedRefs(const std::string& projectRoot,
                                                                  const store::CloudRemote& remote) {
  store::CloudProjectSummary summary = summaryOfRemote(remote, remote.LastSyncedRefs);
  if (summary.ProjectURL.empty()) summary.ProjectURL = cloudSummaryURL(summary);
  base::Result<cloudStatusResponse> compared = cloudSnapshotStatus(projectRoot, summary, {});
  if (!compared.ok()) return compared.error();
  (void)rememberCloudLocalProject(projectRoot, remote);
  compared->remote = remote;
  return compared;
}

// Gets the plan, fills its gaps, compares, and folds each failure into the response, so it returns
// a plain status and not a Result.
cloudStatusResponse linkedCloudStatusWithPlan(const store::Context& ctx, const std::string& projectRoot,
                                              const store::CloudRemote& remote, const cloudStatusPlanFunction& plan,
                                              bool accountChecked) {
  if (!accountChecked) {
    if (base::Result<accountStatusResponse> account = requireCloudAccount(ctx); !account.ok()) {
      return refreshFailed(account.error(), remote);
    }
  }
  base::Result<cloudStatusPlan> reply = plan(ctx);
  if (!reply.ok()) {
    // Falls through when the cached comparison fails too, so the original error is the one
    // reported.
    if (isUnsupportedCloudActionError(reply.error())) {
      if (base::Result<cloudStatusResponse> cached = linkedCloudStatusFromCachedRefs(projectRoot, remote); cached.ok()) {
        return *cached;
      }
    }
    // A project that is gone or closed to this account is a definite answer with ok left true,
    // unlike a refresh failure, and it carries the action to choose another project.
    if (std::optional<cloudUnavailableProject> unavailable = classifyUnavailableLinkedCloudProject(reply.error())) {
      cloudStatusResponse out = answer(unavailable->state);
      out.message = unavailable->message;
      out.remote = remote;
      return out;
    }
    return refreshFailed(reply.error(), remote);
  }
  store::CloudProjectSummary summary = reply->project.summary();
  // A reply that names no project is completed from the stored link, so the comparison still has
  // an ID and a lineage to work with.
  if (summary.ID.empty()) summary = summaryOfRemote(remote, reply->remoteRefs);
  if (summary.ProjectURL.empty()) summary.ProjectURL = cloudSummaryURL(summary);
  // The plan's own ref list takes precedence over the one inside the project; an empty list leaves
  // the project's refs in place.
  if (!reply->remoteRefs.empty()) summary.Refs = reply->remoteRefs;

  std::vector<store::CloudCheckpoint> checkpoints = reply->checkpoints.value_or(std::vector<store::CloudCheckpoint>{});
  // The walk needs both a history protocol and a missing list. Version 1 without a list walks;
  // version 1 with an empty list does not, as the cloud has said it holds none; version 0 without
  // a list compares with no checkpoints.
  if (reply->historyProtocolVersion > 0 && !reply->checkpoints) {
    base::Result<std::vector<store::CloudCheckpoint>> history =
        cloudStatusHistory(ctx, projectRoot, remote.ProjectID, summary.Refs);
    if (!history.ok()) {
      cloudStatusResponse out = refreshFailed(history.error(), remote);
      // The project was described before the history failed, so the reply still shows it along
      // with the error.
      out.project = summary;
      return out;
    }
    checkpoints = std::move(*history);
  }
  base::Result<cloudStatusResponse> compared = cloudSnapshotStatus(projectRoot, summary, checkpoints);
  if (!compared.ok()) {
    cloudStatusResponse out = refreshFailed(compared.error(), remote);
    out.project = summary;
    return out;
  }
  // The merged link goes into the reply and the local index. The link stored in the folder is not
  // rewritten here.
  std::optional<store::CloudRemote> merged = cloudStatusRemote(remote, summary);
  (void)rememberCloudLocalProject(projectRoot, merged);
  compared->remote = merged;
  return *compared;
}

// Sends one request and copies out the parts a status needs. It keeps nothing between calls, so it
// also serves the status after an operation, where an earlier answer would be out of date.
base::Result<cloudStatusPlan> requestCloudStatusPlan(const store::Context& ctx, const store::CloudRemote& remote) {
  const std::string request = cloudActionRequest("projectStatus", [&](base::json::Writer& w) {
    field(w, "projectId", remote.ProjectID);
    field(w, "history", "refs");
    field(w, "historyProtocolVersion", int64_t{1});
  });
  pluginCloudResponse reply;
  if (cloudActionResult sent = sendCloudAction(ctx, request, &reply)) return sent.error;
  cloudStatusPlan plan;
  plan.project = reply.Project;
  plan.remoteRefs = reply.RemoteRefs;
  // An empty list is the service's answer that the cloud holds no checkpoint; only a missing one
  // asks for the history walk.
  if (reply.CheckpointsListed) plan.checkpoints = reply.Checkpoints;
  plan.historyProtocolVersion = reply.HistoryProtocolVersion;
  return plan;
}

namespace {

std::array<uint8_t, 32> digest(std::string_view bytes) {
  base::Sha256 sha;
  sha.update(bytes);
  return sha.finish();
}

// The token hash and the account generation, read together under the credential lock.
std::pair<std::array<uint8_t, 32>, uint64_t> cloudStatusAccountIdentity() {
  std::lock_guard<std::mutex> lock(accountCredentialMu());
  const rememberedAccountCredentialRecord& remembered = rememberedAccountCredential();
  return {digest(remembered.valid ? remembered.credential.accessToken : std::string()), accountGeneration()};
}

// Read again after a request to find out whether the account changed while it ran.
uint64_t currentAccountGeneration() {
  std::lock_guard<std::mutex> lock(accountCredentialMu());
  return accountGeneration();
}

}  // namespace

// The cache holds the plan as JSON text, so every call parses its own copy. Errors travel through
// the same result with an empty body.
base::Result<cloudStatusPlan> cachedCloudStatusPlan(const store::Context& ctx, const std::string& projectRoot,
                                                    const store::CloudRemote& remote) {
  // Must be read before the request: this generation is both part of the key and the value
  // compared afterwards.
  auto [tokenHash, generation] = cloudStatusAccountIdentity();
  base::Result<std::string> remoteJSON = base::json::marshal(remote);
  base::Result<std::string> root = base::absPath(projectRoot);
  if (!root.ok()) return root.error();
  // Any change of folder, service origin, stored link, token or account generation gives another
  // key, so an answer fetched for one of them is not handed out for another. Link and token enter
  // as digests and not as text.
  cloudStatusPlanKey key{*root, pelmoAppOrigin(), digest(remoteJSON.ok() ? *remoteJSON : std::string()), tokenHash,
                         generation};
  cloudStatusPlanResult result = cloudStatusPlanCache::shared().get(
      ctx,
      [&remote](const store::Context& requestContext) {
        base::Result<cloudStatusPlan> plan = requestCloudStatusPlan(requestContext, remote);
        if (!plan.ok()) return cloudStatusPlanResult{{}, plan.error()};
        base::Result<std::string> body = base::json::marshal(*plan);
        if (!body.ok()) return cloudStatusPlanResult{{}, body.error()};
        return cloudStatusPlanResult{*body, {}};
      },
      key);
  // Tested before the result's own error: after an account change neither the plan nor the failure
  // belongs to the current account, and the caller is told that things changed.
  if (currentAccountGeneration() != generation) return base::Error::New(kCloudStatusChanged);
  if (result.error) return result.error;
  return base::json::unmarshal<cloudStatusPlan>(result.body);
}

// The first matching fact decides, from the most immediate to the most remote: running upload,
// waiting alternate, journal, missing link, service. ownOperationDone is for a caller that has
// just finished work on this folder and may still hold its own registration and lock, which would
// otherwise read as a transfer in progress.
base::Result<cloudStatusResponse> cloudFolderStatus(const store::Context& ctx, const std::string& root,
                                                    const cloudStatusPlanAsk& ask, bool ownOperationDone) {
  base::Result<std::optional<store::CloudRemote>> link = store::LoadCloudRemote(root);
  if (!link.ok()) return link.error();
  const std::optional<store::CloudRemote> remote = *link;
  cloudUploadStatus upload;
  if (ownOperationDone) {
    // The caller's own registration and transfer lock are no transfer of the folder's: only what
    // the operation left in the store counts.
    base::Result<std::optional<store::CloudSyncJournal>> left = store::LoadCloudSyncJournal(root);
    if (!left.ok()) return left.error();
    upload.journal = *left;
  } else {
    upload = cloudUploadStatusSnapshot(root);
    if (upload.error) return upload.error;
  }
  std::optional<store::CloudSyncJournal> journal;
  if (upload.journal) journal = reducedJournal(*upload.journal);

  if (upload.running) {
    // A cancel that was asked for is shown as canceled at once, even while the upload is still
    // winding down.
    const bool canceling = journal && journal->Stage == "canceling";
    cloudStatusResponse out = answer(canceling ? "sync_cancelled" : "syncing");
    out.remote = remote;
    out.journal = journal;
    return out;
  }
  base::Result<bool> alternate = pendingCloudAlternate(root);
  if (!alternate.ok()) return alternate.error();
  if (*alternate) {
    base::Result<activeCloudSyncRecord> running = activeCloudSyncForProject(root);
    // A waiting alternate is called interrupted only when no sync is registered for the folder. If
    // one is, or the lookup fails, the journal and the checks below decide instead.
    if (ownOperationDone || (running.ok() && *running == nullptr)) {
      cloudStatusResponse out = answer("sync_incomplete");
      out.message = kAlternateWaiting;
      out.remote = remote;
      out.journal = journal;
      return out;
    }
  }
  if (journal) {
    cloudStatusResponse out;
    if (journal->Direction == "download") {
      // Only a running pull is "pulling", however long it keeps the journal unchanged; the journal
      // of a pull that failed or was killed is an interrupted one at once, so the window offers
      // Save, Pull and Sync again instead of showing progress.
      base::Result<activeCloudSyncRecord> running = activeCloudSyncForProject(root);
      // A pull counts as running if it is registered here or if another process holds the transfer
      // lock. After the caller's own operation neither is considered, so a download journal still
      // present then means the pull did not finish.
      const bool pullRunning =
          !ownOperationDone && ((running.ok() && *running && (*running)->kind == cloudOperationKind::pull) ||
                                transferRunsElsewhere(root));
      out = answer(pullRunning ? "pulling" : "pull_incomplete");
    } else if (journal->Stage == "canceling") {
      out = answer("sync_cancelled");
    } else if (!ownOperationDone && transferRunsElsewhere(root)) {
      // Not an interrupted upload: offering Sync again would only be refused while it runs.
      out = answer("syncing");
    } else {
      out = answer("sync_incomplete");
      out.message = kSyncInterrupted;
    }
    // The recorded reason for a failed upload says more than the general sentence and replaces it,
    // except while a transfer runs, when it would describe an earlier attempt.
    if (journal->Direction == "upload" && out.state != "syncing" && !journal->FailureMessage.empty()) {
      out.message = journal->FailureMessage;
    }
    out.errorDetails = journal->FailureDetails;
    out.remote = remote;
    out.journal = journal;
    return out;
  }
  // Comes after the journal checks, so an interrupted transfer is reported even if the folder has
  // no link.
  if (!remote) return answer("unlinked");
  // The last argument skips the account check when the caller's own operation has just finished.
  return linkedCloudStatusWithPlan(
      ctx, root, *remote, [&](const store::Context& planContext) { return ask(planContext, *remote); },
      ownOperationDone);
}

std::optional<cloudStatusResponse> cloudStatusAfterOperation(const store::Context& ctx, const std::string& root) {
  // Asked afresh: the operation has just changed what the service holds.
  base::Result<cloudStatusResponse> now = cloudFolderStatus(ctx, root, requestCloudStatusPlan, true);
  // Both kinds of failure, an error and a response with ok false, become "cannot be told", so the
  // operation's own reply is left as it was.
  if (!now.ok() || !now->ok) return std::nullopt;
  return std::move(*now);
}

// Answers the window's status request. A folder that cannot be judged locally gives 400, while a
// failed refresh from the service arrives as 200 with ok false in the body, so the window can
// still show the linked project.
void handleCloudStatus(HelperRequest& request, HelperReply& reply) {
  if (!requireMethod(reply, request, "GET")) return;
  const std::string root = request.queryValue("projectRoot");
  if (root.empty()) {
    writeHelperError(reply, 400, "projectRoot is required");
    return;
  }
  // An interrupted pull is settled before the status is taken, so that the journal and refs read
  // below are those it leaves behind.
  if (base::Error err = settleInterruptedCloudPull(root, folderUse::reading)) {
    writeHelperError(reply, 400, err);
    return;
  }
  answerWithinWindowWait(request, kWindowWaitsForCloudStatus);
  // The window's request uses the cached plan, and passes false because nothing of its own has
  // just run: registrations and locks found now belong to real transfers.
  base::Result<cloudStatusResponse> status = cloudFolderStatus(
      request.context, root,
      [&](const store::Context& ctx, const store::CloudRemote& remote) { return cachedCloudStatusPlan(ctx, root, remote); },
      false);
  if (!status.ok()) {
    writeHelperError(reply, 400, status.error());
    return;
  }
  writeHelperJSON(reply, 200, *status);
}

}  // namespace tamsel
