#include "cmd/tamsel/helper/cloud/sync/sync.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <deque>
#include <mutex>
#include <set>
#include <utility>

#include "cmd/tamsel/account/service_client.h"
#include "cmd/tamsel/cloud/cloud_api.h"
#include "cmd/tamsel/cloud/cloud_progress.h"
#include "cmd/tamsel/cloud/presigned_transfer.h"
#include "cmd/tamsel/helper/cloud/shared/action.h"
#include "cmd/tamsel/helper/cloud/shared/active.h"
#include "cmd/tamsel/helper/cloud/shared/fetch.h"
#include "cmd/tamsel/helper/cloud/shared/local_index.h"
#include "cmd/tamsel/helper/cloud/shared/outcome.h"
#include "cmd/tamsel/helper/cloud/shared/project_summary.h"
#include "cmd/tamsel/helper/cloud/state/pending_alternate.h"
#include "cmd/tamsel/helper/cloud/state/reply_state.h"
#include "cmd/tamsel/helper/cloud/state/status.h"
#include "cmd/tamsel/helper/cloud/sync/incremental.h"
#include "cmd/tamsel/helper/cloud/sync/publish.h"
#include "cmd/tamsel/helper/cloud/sync/session_cancel.h"
#include "cmd/tamsel/helper/cloud/sync/sync_store.h"
#include "cmd/tamsel/helper/cloud/sync/upload_run.h"
#include "cmd/tamsel/helper/http/reply_helpers.h"
#include "internal/base/clock.h"
#include "internal/base/unicode.h"
#include "internal/store/cloud_compare.h"
#include "internal/store/cloud/cloud_refs.h"
#include "internal/store/cloud/cloud_snapshot.h"
#include "internal/store/cloud/cloud_storage.h"
#include "internal/store/cloud/cloud_storage_upkeep.h"
#include "internal/store/cloud/cloud_summaries.h"
#include "internal/store/cloud/cloud_transfer_lock.h"
#include "internal/store/init.h"
#include "internal/store/ideas/ideas.h"
#include "internal/store/ideas/project_handle.h"
#include "internal/store/ideas/workspace.h"
#include "internal/store/records/refs.h"

namespace tamsel {

using base::json::field;
using base::json::fieldIfSet;

namespace {

std::string trimmed(const std::string& text) { return std::string(base::trimSpace(text)); }

struct cloudSyncRequest {
  std::string projectRoot;
};
base::Error readJSON(const base::json::Value& v, cloudSyncRequest& out) {
  base::json::ObjectReader r(v, "cloudSyncRequest");
  r.field("projectRoot", out.projectRoot);
  return r.error();
}

}  // namespace

namespace {

struct completionState {
  bool completed = false;  // the service took the session: failures now concern only this computer
};

// Asks the service to publish the session. Cancelled while it does, only the service knows
// whether the session was published, so it is asked.
std::optional<cloudOperationOutcome> sendCompletion(syncRun& run, const std::vector<bool>& inlineIDs,
                                                    pluginCloudResponse& completion) {
  const std::string session = run.journal.copy().UploadSessionID;
  markActiveCloudSyncCompleting(run.root, session);
  const std::string request = completeSyncRequest(run, session, inlineIDs);
  cloudActionResult completed = sendCloudAction(run.ctx, request, &completion);
  if (completed.error) {
    if (!isCloudSyncCancelledError(completed.error)) return failWith(409, completed.error, completed.refusal);
    // Cancelled while completing: only the service knows whether the session was published.
    cloudCancelReply cancelReply;
    base::Error cancelErr = cancelRemoteCloudSyncSession(run.remote.ProjectID, session, &cancelReply);
    if (cancelErr) {
      return failWith(409, base::Error::Wrap("cloud sync completion could not be confirmed: " + cancelErr.message(),
                                             cancelErr, &kCloudSyncCompletionUnconfirmed));
    }
    const bool published = cancelReply.sessionStatus.empty() ? cancelReply.message == "Cloud sync already finished."
                                                             : cancelReply.sessionStatus == "completed";
    if (!published) return abortCancelledCloudSync(run.root, std::nullopt, run.remote, false);
    completion = pluginCloudResponse{};
  }
  return std::nullopt;
}

// Once the service took the session: the cloud's refs as they are now, and this computer's
// record of the sync.
std::optional<cloudOperationOutcome> recordCompletion(syncRun& run, int64_t steps) {
  const char* kStage = "publishing_metadata";
  const char* kDetail = "Publishing cloud snapshot metadata";
  // What the cloud holds now, when its reply does not say: the service moved the refs this sync
  // names and kept the others (ideas another computer published), so a local ref replaces the
  // cloud ref of its name and the rest stay.
  std::vector<store::CloudRef> merged = run.remoteRefs;
  merged.insert(merged.end(), run.snapshot.refs.begin(), run.snapshot.refs.end());
  run.project.Refs = store::normalizeCloudRefs(merged);

  // The scan's progress is kept first: it is true as soon as the service took the session,
  // whatever happens to the local saves below.
  if (const auto position = cloudRepairScanPosition(run.remote); position != run.repairPosition) {
    base::Error err = store::Init(run.root);
    if (!err) err = store::MarkCloudRepairScan(run.root, run.remote.ProjectID, position.first, position.second);
    if (err) {
      std::fprintf(stderr, "cloud repair scan progress: %s\n", err.message().c_str());
    }
  }
  if (base::Error err = run.journal.saveStage(kStage, kDetail, steps, steps)) return failWith(400, err);
  if (base::Error err = run.journal.saveStage("updating_local_state", "Updating local cloud state", 0, 1)) {
    return failWith(400, err);
  }
  if (base::Error err = store::Init(run.root)) return failWith(400, err);
  // Refs left as the cloud moved them on are recorded at the cloud's heads, as a finished
  // publication records them.
  const std::vector<store::CloudRef>& synced = run.leftAsTheCloudHasThem.empty() ? run.snapshot.refs : run.project.Refs;
  if (base::Error err = store::MarkCloudSync(run.root, synced)) return failWith(400, err);
  if (base::Error err = store::MarkCloudSemanticMetadataSynced(run.root, run.snapshot.semanticMetadataVersion)) {
    return failWith(400, err);
  }
  if (base::Error err = run.journal.saveStage("updating_local_state", "Updating local cloud state", 1, 1)) {
    return failWith(400, err);
  }
  return std::nullopt;
}

// The project's page (shown once after the first sync), the journal cleared, and the reply.
std::optional<cloudOperationOutcome> finishCompletion(syncRun& run, const pluginCloudResponse& completion,
                                                      int64_t uploadedObjects, cloudOperationOutcome& success) {
  store::CloudProjectSummary project = completion.Project.ID.empty() ? run.project : completion.Project.summary();
  if (project.ProjectURL.empty()) project.ProjectURL = cloudProjectPage(project);
  const std::string page = !project.ProjectURL.empty() ? project.ProjectURL : run.remote.ProjectURL;
  if (run.remote.ShowProjectURLAfterFirstSync) {
    success.reply.showProjectUrl = !page.empty();
    base::Result<std::optional<store::CloudRemote>> again = store::LoadCloudRemote(run.root);
    if (!again.ok()) return failWith(400, again.error());
    if (again->has_value()) {
      store::CloudRemote updated = **again;
      updated.ShowProjectURLAfterFirstSync = false;
      if (updated.ProjectURL.empty()) updated.ProjectURL = page;
      if (base::Error err = store::Init(run.root)) return failWith(400, err);
      if (base::Error err = store::SaveCloudRemote(run.root, updated)) return failWith(400, err);
    }
  }
  if (base::Error err = run.journal.saveStage("updating_local_state", "Updating local cloud state", 1, 1)) {
    return failWith(400, err);
  }
  markActiveCloudSyncFinishing(run.root);
  if (base::Error err = store::ClearCloudSyncJournal(run.root)) return failWith(400, err);

  success.reply.ok = true;
  success.reply.state = "synced";
  success.reply.message = "Synced checkpoints to Pelmo.";
  success.reply.projectUrl = page;
  success.reply.projectJSON = *base::json::marshal(project);
  base::Result<std::optional<store::CloudRemote>> stored = store::LoadCloudRemote(run.root);
  if (stored.ok()) success.reply.remote = *stored;
  if (stored.ok()) (void)rememberCloudLocalProject(run.root, *stored);
  // Last: the link and the index are final before the store may drop local copies it confirmed.
  std::vector<std::string> heads;
  for (const store::CloudRef& ref : run.snapshot.refs) {
    if (!ref.HeadID.empty()) heads.push_back(ref.HeadID);
  }
  if (base::Error err = store::ConfirmCloudCheckpoints(run.root, run.remote.ProjectID, pelmoAppOrigin(), heads)) {
    std::fprintf(stderr, "cloud storage confirmation deferred (local files retained): %s\n", err.message().c_str());
  }
  success.reply.syncedCheckpoints = static_cast<int64_t>(run.snapshot.checkpoints.size());
  success.reply.uploadedObjects = uploadedObjects;
  success.status = 200;
  return std::nullopt;
}

std::optional<cloudOperationOutcome> completeSync(syncRun& run, completionState& state, cloudOperationOutcome& success) {
  std::vector<bool> inlineIDs;
  int64_t steps = 0;
  if (std::optional<cloudOperationOutcome> ended = stageCompletionCheckpoints(run, inlineIDs, steps)) return ended;
  const int64_t uploadedObjects = run.committed + static_cast<int64_t>(run.finalPass.size());
  pluginCloudResponse completion;
  if (std::optional<cloudOperationOutcome> ended = sendCompletion(run, inlineIDs, completion)) return ended;
  state.completed = true;
  if (std::optional<cloudOperationOutcome> ended = recordCompletion(run, steps)) return ended;
  return finishCompletion(run, completion, uploadedObjects, success);
}

// After a failure: the journal keeps its stage, counters, session and the failure's words, so
// status shows it and the next sync resumes the session.
void recordFailure(syncRun& run, cloudOperationOutcome& outcome, const completionState& state) {
  store::CloudSyncJournal journal = run.journal.copy();
  std::string stage = journal.Stage;
  if (run.finalizationFailure) stage = "verifying_uploads";
  if (state.completed) stage = "updating_local_state";
  cloudOperationError& failure = *outcome.failure;
  if (sessionRefused(failure.service)) {
    journal.UploadSessionID.clear();
    journal.MultipartUploads.clear();
    journal.ResumeAttempt = 0;
  }
  failure.stage = stage;
  cloudUploadFailureReply mapped = cloudUploadFailure(failure, outcome.status);
  journal.FailureMessage = mapped.reply.message;
  journal.FailureDetails = mapped.reply.errorDetails;
  journal.ActiveTransfers = 0;
  journal.CurrentObjectID.clear();
  journal.CurrentObjectName.clear();
  journal.CurrentObjectKind.clear();
  (void)store::SaveCloudSyncJournal(run.root, journal);
}

}  // namespace

namespace {

// The journal a sync starts from: a new one, carrying the session and multipart uploads of an
// unfinished upload of the same project so the sync resumes them.
store::CloudSyncJournal startingJournal(const std::string& root, const std::string& projectID) {
  store::CloudSyncJournal initial;
  initial.ID = "sync-" + cloudJournalStamp();
  initial.ProjectID = projectID;
  initial.Stage = "planning";
  initial.Direction = "upload";
  initial.PlanAttempt = 1;
  // Kept in memory: a save that must look up when the transfer began reads the journal back.
  initial.StartedAt = base::formatRFC3339(base::systemClock().now());
  if (base::Result<std::optional<store::CloudSyncJournal>> stored = store::LoadCloudSyncJournal(root);
      stored.ok() && stored->has_value() && (*stored)->ProjectID == initial.ProjectID &&
      (*stored)->Direction == "upload") {
    // A session id no service would hand out (an older journal kept whatever came) starts afresh.
    if (plausibleCloudID(trimmed((*stored)->UploadSessionID))) {
      initial.UploadSessionID = (*stored)->UploadSessionID;
      initial.MultipartUploads = (*stored)->MultipartUploads;
    }
    if (!initial.MultipartUploads.empty()) initial.ResumeAttempt = 1;
  }
  return initial;
}

// The sync of the folder's snapshots, once no publication is left unfinished.
cloudOperationOutcome syncSnapshots(const store::Context& ctx, const std::string& root,
                                    const std::set<std::string>& leftAsTheCloudHasThem) {
  // The folder resolved once for the whole sync: its store, and its library's folders, are
  // looked up once however many objects the sync reaches. A folder that cannot be opened fails
  // at the first step that needs it, as before.
  base::Result<store::projectHandle> folder = store::openProject(root);
  base::Result<store::CloudObjectLease> lease = store::AcquireCloudObjectLease(true);
  if (!lease.ok()) return failWith(400, lease.error());
  base::Result<std::optional<store::CloudRemote>> link = store::LoadCloudRemote(root);
  if (!link.ok()) return failWith(400, link.error());
  if (!link->has_value()) return failWith(400, base::Error::New("create or connect a cloud project before syncing"));

  const store::CloudSyncJournal initial = startingJournal(root, (*link)->ProjectID);
  syncJournal journal(root, initial);
  syncRun run{ctx, root, **link, {}, {}, journal};
  run.resumedSession = !trimmed(initial.UploadSessionID).empty();
  run.leftAsTheCloudHasThem = leftAsTheCloudHasThem;
  completionState state;
  cloudOperationOutcome outcome;

  auto fail = [&](cloudOperationOutcome failed) {
    if (failed.failure) recordFailure(run, failed, state);
    return failed;
  };

  if (base::Error err = journal.saveStage("planning", "Scanning local snapshots", 1, 7)) return fail(failWith(400, err));
  // Signed out: nothing is fetched, planned or sent, and the journal tells why.
  if (base::Result<accountStatusResponse> account = requireCloudAccount(ctx); !account.ok()) {
    return fail(failWith(cloudAccountFailureStatus(account.error()), account.error()));
  }
  // Files that only a previously linked cloud project holds come back before this link's upload
  // (and its confirmation) can make them unreachable.
  base::Error recovered = store::Init(root);
  if (!recovered) {
    recovered = store::RecoverCloudStorageFromPreviousRemote(ctx, root, pelmoAppOrigin(),
                                                             fetchStoredCloudObjectsFromSource);
  }
  if (base::Error err = recovered) {
    if (isCloudSyncCancelledError(err)) return abortCancelledCloudSync(root, std::nullopt, run.remote, false);
    return fail(failWith(400, err));
  }
  run.repairPosition = cloudRepairScanPosition(run.remote);
  base::Result<cloudSyncSnapshot> snapshot = buildNegotiatedCloudSnapshot(ctx, root, run.remote);
  if (!snapshot.ok()) {
    if (isCloudSyncCancelledError(snapshot.error())) return abortCancelledCloudSync(root, std::nullopt, run.remote, false);
    return fail(failWith(400, snapshot.error()));
  }
  run.snapshot = std::move(*snapshot);
  if (base::Error err = journal.saveStage("planning", "Scanning local snapshots", 2, 7)) return fail(failWith(400, err));
  if (run.snapshot.refs.empty()) {
    (void)store::ClearCloudSyncJournal(root);
    return fail(failWith(400, base::Error::New("save a snapshot before syncing")));
  }
  std::vector<std::string> objectIDs;
  for (const store::CloudObject& object : run.snapshot.objects) {
    objectIDs.push_back(object.ID);
    run.objectsByID[object.ID] = object;
  }
  std::vector<store::CloudMultipartUploadState> resumable = resumableMultipartUploads(root, initial.ProjectID, objectIDs);
  journal.update([&](store::CloudSyncJournal& j) {
    j.MultipartUploads = resumable;
    if (!resumable.empty()) j.ResumeAttempt = 1;
  });
  if (base::Error err = journal.saveStage("planning", "Collecting checkpoint files", 3, 7)) return fail(failWith(400, err));
  if (base::Error err = journal.saveStage("planning", "Checking resumable uploads", 4, 7)) return fail(failWith(400, err));

  if (std::optional<cloudOperationOutcome> ended = runPlanLoop(run)) return fail(std::move(*ended));
  if (std::optional<cloudOperationOutcome> ended = completeSync(run, state, outcome)) return fail(std::move(*ended));
  lease->release();
  store::compactCloudStorage(root);
  return outcome;
}

// A publication stopped while it went up (before its record) leaves only its journal ("publish-"),
// whose target refs are the idea it published from and the new idea with the name the producer
// chose. While the folder still shows that idea, the sync publishes again under that name rather
// than sending those snapshots up as the idea's own. The journal's id tells it apart.
std::optional<std::pair<std::string, std::string>> interruptedPublication(const std::string& root) {
  base::Result<std::optional<store::CloudSyncJournal>> journal = store::LoadCloudSyncJournal(root);
  if (!journal.ok() || !journal->has_value()) return std::nullopt;
  const store::CloudSyncJournal& left = **journal;
  if (left.Direction != "upload" || left.ID.rfind("publish-", 0) != 0 || left.TargetRefs.size() != 2) return std::nullopt;
  base::Result<std::string> current = store::currentIdeaID(root);
  base::Result<store::ideaConfig> config = store::loadIdeaConfig(root);
  if (!current.ok() || !config.ok()) return std::nullopt;
  const store::CloudRef* source = nullptr;
  const store::CloudRef* added = nullptr;
  for (const store::CloudRef& ref : left.TargetRefs) {
    if (ref.Name == *current) {
      source = &ref;
    } else if (!store::ideaMetadataIndexByID(*config, ref.Name)) {
      added = &ref;
    }
  }
  if (source == nullptr || added == nullptr) return std::nullopt;
  const std::string name = store::cleanIdeaName(added->DisplayName);
  if (name.empty()) return std::nullopt;
  return std::make_pair(left.ID, name);
}

}  // namespace

namespace {

// Finishes an unfinished publication, then sends what was saved since; else the plain sync.
cloudOperationOutcome finishPublicationOrSync(const store::Context& ctx, const std::string& root) {
  // An unfinished publication is finished (or dropped) before anything else goes up.
  base::Result<std::optional<store::CloudAlternatePublication>> pending = pendingCloudAlternateRecord(root);
  if (!pending.ok()) return failWith(400, pending.error());
  cloudOperationOutcome finished;
  if (pending->has_value()) {
    finished = publishCloudAlternate(ctx, root, (*pending)->Plan->NewIdea.Name, true, false);
  } else if (std::optional<std::pair<std::string, std::string>> stopped = interruptedPublication(root)) {
    finished = publishCloudAlternate(ctx, root, stopped->second, true, false);
    if (finished.failure) {
      // Refused (the name was taken meanwhile, here or in the cloud): the refusal says why, and
      // the journal goes so that the next sync is the folder's own. A cloud that did not answer
      // leaves it for the next try.
      base::Result<std::optional<store::CloudSyncJournal>> after = store::LoadCloudSyncJournal(root);
      if (finished.status == 400 && after.ok() && after->has_value() && (*after)->ID == stopped->first) {
        (void)store::ClearCloudSyncJournal(root);
      }
      return finished;
    }
  } else {
    return syncSnapshots(ctx, root, {});
  }
  if (finished.failure || !finished.reply.ok) return finished;
  // Snapshots saved since the publication began (on its new idea, or on any idea the folder was
  // switched to meanwhile) go up now, as status counts them. An idea the cloud moved on past this
  // folder meanwhile (another computer's sync of main) stays as the cloud has it: this sync does
  // not name it, and the folder pulls it later.
  std::optional<cloudStatusResponse> after = cloudStatusAfterOperation(ctx, root);
  if (!after || !after->refStatus || !after->refStatus->LocalHasNew || after->refStatus->Diverged || !after->project) {
    return finished;
  }
  base::Result<std::set<std::string>> movedOn =
      store::CloudRefsMovedOnInTheCloud(root, after->project->Refs, after->comparedCheckpoints);
  if (!movedOn.ok()) return finished;
  clearActiveCloudSyncFinishing(root);
  cloudOperationOutcome sent = syncSnapshots(ctx, root, *movedOn);
  if (sent.failure || !sent.reply.ok) {
    // The publication is done whatever became of the snapshots on top: the answer is the
    // publication's, in the state status gives (a failed upload left its journal).
    return finished;
  }
  sent.reply.message = finished.reply.message + " Synced the snapshots saved since.";
  sent.reply.ideaJSON = finished.reply.ideaJSON;
  return sent;
}

}  // namespace

cloudOperationOutcome syncCloudProject(const store::Context& ctx, const std::string& root) {
  cloudOperationOutcome outcome = finishPublicationOrSync(ctx, root);
  tellStateStatusGives(ctx, root, outcome);
  return outcome;
}

void handleCloudSync(HelperRequest& request, HelperReply& reply) {
  if (!requireMethod(reply, request, "POST")) return;
  cloudSyncRequest body;
  if (!decodeHelperRequest(reply, request, body)) return;
  if (body.projectRoot.empty()) {
    writeHelperError(reply, 400, "projectRoot is required");
    return;
  }
  runRegisteredUpload(reply, body.projectRoot, syncCloudProject);
}

}  // namespace tamsel
