#include "cmd/tamsel/helper/cloud/sync/sync.h"

#include "cmd/tamsel/helper/cloud/sync/alternate_recovery.h"
#include "cmd/tamsel/helper/cloud/sync/publish.h"
#include "cmd/tamsel/helper/cloud/sync/upload_run.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <deque>
#include <mutex>
#include <set>
#include <utility>

#include "cmd/tamsel/account/service_client.h"
#include "cmd/tamsel/cloud/cloud_progress.h"
#include "cmd/tamsel/cloud/presigned_transfer.h"
#include "cmd/tamsel/helper/cloud/shared/action.h"
#include "cmd/tamsel/helper/cloud/shared/active.h"
#include "cmd/tamsel/helper/cloud/sync/batched_sync.h"
#include "cmd/tamsel/helper/cloud/shared/fetch.h"
#include "cmd/tamsel/helper/cloud/sync/incremental.h"
#include "cmd/tamsel/helper/cloud/shared/local_index.h"
#include "cmd/tamsel/helper/cloud/state/reply_state.h"
#include "cmd/tamsel/helper/cloud/state/status.h"
#include "cmd/tamsel/helper/cloud/pull/pull.h"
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
#include "internal/store/ideas/workspace.h"
#include "internal/store/records/refs.h"

namespace tamsel {

using base::json::field;
using base::json::fieldIfSet;

cloudSyncSnapshot fromStoreSnapshot(store::CloudSnapshot snapshot) {
  cloudSyncSnapshot out;
  out.lineageID = std::move(snapshot.LineageID);
  out.refs = std::move(snapshot.Refs);
  out.objects = std::move(snapshot.Objects);
  out.semanticMetadataVersion = snapshot.SemanticMetadataVersion;
  for (store::CloudCheckpoint& checkpoint : snapshot.Checkpoints) {
    cloudSyncCheckpoint entry;
    entry.id = checkpoint.ID;
    entry.objectIDs = checkpoint.ObjectIDs;
    entry.writeFields = [record = std::move(checkpoint)](base::json::Writer& w) {
      store::writeCloudCheckpointFields(w, record);
    };
    out.checkpoints.push_back(std::move(entry));
  }
  return out;
}

namespace {

// The store's own snapshot and link-safety verdict.
cloudSyncStore storeBackedSync() {
  cloudSyncStore seam;
  seam.buildSince = [](const store::Context& ctx, const std::string& root,
                       const std::set<std::string>& confirmed) -> base::Result<cloudSyncSnapshot> {
    if (base::Error err = store::Init(root)) return err;
    base::Result<store::CloudSnapshot> snapshot =
        store::BuildCloudSnapshotSince(ctx, root, std::vector<std::string>(confirmed.begin(), confirmed.end()));
    if (!snapshot.ok()) return snapshot.error();
    return fromStoreSnapshot(std::move(*snapshot));
  };
  seam.refreshMetadata = [](const store::Context& ctx, const std::string& root, cloudSyncSnapshot& snapshot,
                            const std::set<std::string>& confirmed) -> base::Error {
    store::CloudSnapshot refreshed;
    refreshed.LineageID = snapshot.lineageID;
    const std::vector<std::string> ids(confirmed.begin(), confirmed.end());
    if (base::Error err = store::RefreshCloudSnapshotMetadata(ctx, root, refreshed, ids)) return err;
    for (cloudSyncCheckpoint& checkpoint : fromStoreSnapshot(std::move(refreshed)).checkpoints) {
      snapshot.checkpoints.push_back(std::move(checkpoint));
    }
    return {};
  };
  seam.compare = [](const std::string& root, const std::string& lineageID, const std::vector<store::CloudRef>& remoteRefs,
                    const std::vector<store::CloudCheckpoint>& history) -> base::Result<cloudLinkVerdict> {
    store::CloudProjectSummary summary;
    summary.LineageID = lineageID;
    summary.Refs = remoteRefs;
    base::Result<store::CloudLinkSafety> safety = store::CompareCloudProject(root, summary, history);
    if (!safety.ok()) return safety.error();
    base::Result<std::string> json = base::json::marshal(*safety);
    return cloudLinkVerdict{safety->Status, safety->Message, safety->Warning, safety->RecommendedAction,
                            json.ok() ? *json : std::string()};
  };
  return seam;
}

std::mutex storeSeamMu;
cloudSyncStore& storeSeam() {
  static cloudSyncStore* seam = new cloudSyncStore(storeBackedSync());  // outlives every request thread
  return *seam;
}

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

std::string actionRequest(std::string_view action, const std::function<void(base::json::Writer&)>& members) {
  base::json::Writer w;
  w.beginObject();
  field(w, "action", action);
  if (members) members(w);
  w.endObject();
  return w.take();
}

namespace {

cloudActionResult postAction(const store::Context& ctx, const std::string& request, pluginCloudResponse* reply) {
  return sendCloudAction(ctx, request, reply);
}

}  // namespace

std::string cloudProjectPage(const store::CloudProjectSummary& project) {
  if (!trimmed(project.ProjectURL).empty()) return trimmed(project.ProjectURL);
  std::string owner = trimmed(project.OwnerUsername);
  if (!owner.empty() && owner[0] == '@') owner.erase(0, 1);
  const std::string slug = trimmed(project.Slug);
  if (owner.empty() || slug.empty()) return {};
  return pelmoAppOrigin() + "/" + owner + "/" + slug;
}

store::CloudProjectSummary summaryFromLink(const store::CloudRemote& remote) {
  store::CloudProjectSummary project;
  project.ID = remote.ProjectID;
  project.OwnerUsername = remote.OwnerUsername;
  project.Slug = remote.ProjectSlug;
  project.Name = remote.ProjectName;
  project.ProjectURL = remote.ProjectURL;
  project.Visibility = remote.Visibility;
  project.LineageID = remote.LineageID;
  return project;
}

namespace {

struct syncFailure {
  cloudOperationOutcome outcome;
  bool finalization = false;
};

}  // namespace

cloudOperationOutcome failWith(int status, base::Error err, std::optional<cloudServiceRefusal> refusal) {
  cloudOperationOutcome outcome;
  outcome.status = status;
  outcome.failure = cloudOperationError{std::move(err), std::move(refusal)};
  return outcome;
}

namespace {

// A resumed session the service no longer takes: expired, unknown, gone or malformed to it. The
// sync starts a fresh session once; a refusal of that one is the sync's failure.
bool sessionRefused(const std::optional<cloudServiceRefusal>& refusal) {
  if (!refusal) return false;
  if (refusal->statusCode == 409) return refusal->errorCode == "upload_session_expired";
  return refusal->statusCode == 400 || refusal->statusCode == 404 || refusal->statusCode == 410;
}

void writeCheckpointIDs(base::json::Writer& w, const std::vector<cloudSyncCheckpoint>& checkpoints) {
  w.key("checkpoints");
  w.beginArray();
  for (const cloudSyncCheckpoint& checkpoint : checkpoints) {
    w.beginObject();
    field(w, "id", checkpoint.id);
    w.endObject();
  }
  w.endArray();
}

}  // namespace

void writeSessionMembers(base::json::Writer& w, const syncRun& run, const std::string& session) {
  field(w, "projectId", run.remote.ProjectID);
  field(w, "uploadSessionId", session);
  field(w, "lineageId", run.snapshot.lineageID);
  field(w, "expectedRefs", run.remoteRefs);
  field(w, "refs", run.snapshot.refs);
}

cloudOperationOutcome cancelled(syncRun& run, bool cancelRemote) {
  std::optional<store::CloudSyncJournal> journal;
  if (cancelRemote) journal = run.journal.copy();
  return abortCancelledCloudSync(run.root, journal, run.remote, cancelRemote);
}

namespace {

// The report of finished uploads while the others go on.
base::Error finalizeUploaded(const store::Context& ctx, syncRun& run, const std::string& session,
                             const std::vector<pluginCloudObject>& objects) {
  if (objects.empty()) return {};
  const std::string request = actionRequest("finalizeUploadedObjects", [&](base::json::Writer& w) {
    writeSessionMembers(w, run, session);
    field(w, "uploadedObjects", objects);
  });
  cloudActionResult result = postAction(ctx, request, nullptr);
  if (!result.error) return {};
  return base::Error::Wrap(result.error.message(), result.error, &kCloudUploadFinalizationError);
}

CloudUploadOptions uploadOptions(syncRun& run, const std::string& session) {
  CloudUploadOptions options;
  run.progress->attach(options);
  options.finalize = [&run, session](const store::Context& ctx, const std::vector<pluginCloudObject>& objects) {
    return finalizeUploaded(ctx, run, session, objects);
  };
  return options;
}

// The progress keeper of the pass: created by the first one, rebound by every later plan. Its
// totals cover every object planned so far and those still waiting (deferred objects and, once
// the service has taken the whole page, the pages after it).
void keepUploadProgress(syncRun& run, const std::vector<store::CloudObject>& page,
                        const std::vector<store::CloudObject>& deferred,
                        const std::deque<std::vector<store::CloudObject>>& queue,
                        const std::vector<pluginCloudUpload>& missing) {
  std::vector<pluginCloudUpload> pending;
  auto wait = [&](const store::CloudObject& object) {
    pluginCloudUpload upload;
    upload.ID = object.ID;
    upload.Kind = object.Kind;
    upload.Size = object.Size;
    pending.push_back(std::move(upload));
  };
  for (const store::CloudObject& object : deferred) wait(object);
  if (!page.empty() && page.size() <= missing.size() + deferred.size()) {
    for (const std::vector<store::CloudObject>& later : queue) {
      for (const store::CloudObject& object : later) wait(object);
    }
  }
  std::set<std::string> deferredIDs;
  for (const store::CloudObject& object : deferred) deferredIDs.insert(object.ID);
  std::vector<store::CloudObject> planned;
  for (const store::CloudObject& object : page) {
    if (deferredIDs.count(object.ID) == 0) planned.push_back(object);
  }
  if (!run.progress) {
    std::vector<pluginCloudUpload> uploads = missing;
    uploads.insert(uploads.end(), pending.begin(), pending.end());
    run.progress = std::make_unique<cloudTransferProgress>(run.root, run.journal.copy(), "upload", "uploading", uploads);
    run.progress->setBatchScope(planned);
  } else {
    run.progress->planBatch(planned, pending, run.journal.copy(), missing);
  }
}

// The sync's link-safety verdict on the plan's remote refs: a refusal ends the sync with the
// verdict, its session cancelled and its journal removed.
std::optional<cloudOperationOutcome> checkLinkSafety(syncRun& run, const pluginCloudResponse& plan,
                                                     const std::string& session, const std::string& stage,
                                                     const std::string& detail, const store::CloudProjectSummary& project) {
  // The cloud's history behind heads this folder has not pulled, read as the cloud status reads
  // it, so that a folder simply behind is told to pull here too. Without it (an older service)
  // such a head can only be judged from the local records.
  std::vector<store::CloudCheckpoint> history;
  base::Result<std::vector<store::CloudCheckpoint>> walked =
      cloudStatusHistory(run.ctx, run.root, run.remote.ProjectID, plan.RemoteRefs);
  if (walked.ok()) {
    history = std::move(*walked);
  } else if (isCloudSyncCancelledError(walked.error())) {
    return cancelled(run, true);
  } else {
    std::fprintf(stderr, "cloud sync: history behind the cloud's heads: %s\n", walked.error().message().c_str());
  }
  std::vector<store::CloudRef> judged = plan.RemoteRefs;
  if (!run.leftAsTheCloudHasThem.empty()) {
    // Judged as if the cloud held this folder's heads of the ideas it moved on: the sync does not
    // name them, so the service keeps them where they are.
    base::Result<std::vector<store::CloudRef>> localRefs = store::LocalCloudRefs(run.root);
    if (!localRefs.ok()) return failWith(400, localRefs.error());
    const std::map<std::string, std::string> local = store::refHeadMap(*localRefs);
    const std::set<std::string>& left = run.leftAsTheCloudHasThem;
    std::erase_if(run.snapshot.refs, [&](const store::CloudRef& ref) { return left.count(ref.Name) > 0; });
    for (store::CloudRef& ref : judged) {
      auto here = local.find(ref.Name);
      if (left.count(ref.Name) > 0 && here != local.end()) ref.HeadID = here->second;
    }
  }
  base::Result<cloudLinkVerdict> verdict =
      currentCloudSyncStore().compare
          ? currentCloudSyncStore().compare(run.root, project.LineageID, judged, history)
          : base::Result<cloudLinkVerdict>(base::Error::New("link safety is not available in this build"));
  if (!verdict.ok()) return failWith(400, verdict.error());
  if (base::Error err = run.journal.saveStage(stage, detail, 6, 7)) return failWith(400, err);
  if (verdict->status != "safe" && verdict->status != "first_push" && verdict->status != "local_ahead") {
    (void)cancelRemoteCloudSyncSession(run.remote.ProjectID, session, nullptr);
    (void)store::ClearCloudSyncJournal(run.root);
    cloudOperationOutcome refusal;
    refusal.status = 409;
    refusal.reply.ok = false;
    refusal.reply.state = verdict->status;
    refusal.reply.message = verdict->message;
    refusal.reply.warning = verdict->warning;
    refusal.reply.recommendedAction = verdict->recommendedAction;
    refusal.reply.projectJSON = *base::json::marshal(project);
    refusal.reply.linkSafetyJSON = verdict->json;
    return refusal;
  }
  return std::nullopt;
}

}  // namespace

std::optional<cloudOperationOutcome> stageCompletionCheckpoints(syncRun& run, std::vector<bool>& inlineIDs,
                                                                int64_t& steps) {
  std::vector<const std::vector<std::string>*> ids;
  for (const cloudSyncCheckpoint& checkpoint : run.snapshot.checkpoints) ids.push_back(&checkpoint.objectIDs);
  inlineIDs = cloudCompletionInline(ids, run.batched);
  std::vector<const std::vector<std::string>*> staged;
  for (size_t i = 0; i < ids.size(); i++) {
    if (!inlineIDs[i]) staged.push_back(ids[i]);
  }
  steps = cloudCheckpointStageRequests(staged) + 1;
  const char* kStage = "publishing_metadata";
  const char* kDetail = "Publishing cloud snapshot metadata";
  if (base::Error err = run.journal.saveStage(kStage, kDetail, 0, steps)) return failWith(400, err);
  const std::string session = run.journal.copy().UploadSessionID;
  int64_t step = 0;
  for (size_t i = 0; i < run.snapshot.checkpoints.size(); i++) {
    if (inlineIDs[i]) continue;
    const cloudSyncCheckpoint& checkpoint = run.snapshot.checkpoints[i];
    const std::vector<std::vector<std::string>> chunks = cloudStageChunks(checkpoint.objectIDs);
    const int64_t count = static_cast<int64_t>(uniqueSortedStrings(checkpoint.objectIDs).size());
    for (size_t c = 0; c < chunks.size(); c++) {
      const std::string request = actionRequest("stageCheckpointObjects", [&](base::json::Writer& w) {
        writeSessionMembers(w, run, session);
        field(w, "checkpointId", checkpoint.id);
        field(w, "objectCount", count);
        field(w, "chunkIndex", static_cast<int64_t>(c));
        field(w, "objectIds", chunks[c]);
      });
      cloudActionResult result = postAction(run.ctx, request, nullptr);
      if (result.error) {
        if (isCloudSyncCancelledError(result.error)) return cancelled(run, true);
        return failWith(502, result.error, result.refusal);
      }
      (void)run.journal.saveStage(kStage, kDetail, ++step, steps);
    }
  }
  return std::nullopt;
}

namespace {

// The snapshot's objects in pages of the plan's size; one empty page when there are none (its
// plan still carries the refs and the checkpoints).
std::deque<std::vector<store::CloudObject>> planPages(const std::vector<store::CloudObject>& objects) {
  std::deque<std::vector<store::CloudObject>> queue;
  for (size_t i = 0; i < objects.size(); i += kCloudPlanPageObjects) {
    queue.emplace_back(objects.begin() + static_cast<std::ptrdiff_t>(i),
                       objects.begin() +
                           static_cast<std::ptrdiff_t>(std::min(objects.size(), i + kCloudPlanPageObjects)));
  }
  if (queue.empty()) queue.emplace_back();
  return queue;
}

// The journal's stage of one plan attempt: the first plan of a page, or reconnecting after an
// upload that may be retried.
struct planStage {
  std::string stage;
  std::string detail;
};

base::Result<planStage> beginPlanAttempt(syncRun& run, int attempt) {
  run.journal.update([&](store::CloudSyncJournal& j) {
    j.PlanAttempt = attempt;
    if (attempt > 1 && j.ResumeAttempt == 0) j.ResumeAttempt = 1;
  });
  const bool reconnecting = attempt > 1 && !run.publicationCheck;
  planStage stage{reconnecting ? "reconnecting" : "planning",
                  reconnecting ? "Reconnecting upload" : "Building upload plan"};
  if (base::Error err = run.journal.saveStage(stage.stage, stage.detail, 5, 7)) return err;
  return stage;
}

cloudActionResult requestUploadPlan(syncRun& run, const std::vector<store::CloudObject>& page,
                                    pluginCloudResponse& plan) {
  const store::CloudSyncJournal before = run.journal.copy();
  const std::string request = actionRequest("planSync", [&](base::json::Writer& w) {
    field(w, "projectId", run.remote.ProjectID);
    field(w, "uploadSessionId", before.UploadSessionID);
    field(w, "lineageId", run.snapshot.lineageID);
    field(w, "refs", run.snapshot.refs);
    field(w, "objects", page);
    field(w, "maxPlannedObjects", kCloudMaxPlannedObjects);
    writeCheckpointIDs(w, run.snapshot.checkpoints);
    field(w, "multipartUploads", before.MultipartUploads);
    if (!run.publicationCheck) {
      const char* hint = std::getenv("PELMO_CLOUD_REGION_HINT");
      field(w, "regionHint", trimmed(hint ? hint : ""));
    }
  });
  return postAction(run.ctx, request, &plan);
}

// A resumed session the service refused on the first plan: the journal forgets it and the plan
// is asked again, once, for a fresh session.
bool forgetRefusedSession(syncRun& run, const cloudActionResult& planned) {
  if (!run.firstPlanReply || !run.resumedSession || run.sessionExpiryRetried || !sessionRefused(planned.refusal)) {
    return false;
  }
  run.sessionExpiryRetried = true;
  run.journal.update([](store::CloudSyncJournal& j) {
    j.UploadSessionID.clear();
    j.MultipartUploads.clear();
    j.ResumeAttempt = 0;
  });
  return true;
}

// The plan's upload session, checked before anything is kept of it, then kept in the journal and
// the registry (a cancel names it to the service).
base::Result<std::string> takePlanSession(syncRun& run, const pluginCloudResponse& plan) {
  const std::string session = trimmed(plan.UploadSessionID);
  if (session.empty()) return base::Error::New("cloud did not return an upload session");
  if (!plausibleCloudID(session)) return base::Error::New("cloud returned an unusable upload session");
  for (const pluginCloudUpload& upload : plan.MissingObjects) {
    if (upload.Multipart && !plausibleCloudID(upload.Multipart->UploadID)) {
      return base::Error::New("cloud returned an unusable multipart upload");
    }
  }
  run.journal.update([&](store::CloudSyncJournal& j) { j.UploadSessionID = session; });
  setActiveCloudSyncUploadSession(run.root, run.remote.ProjectID, session);
  return session;
}

// The objects of the page the service put off to a later batch; every one must be of the page.
base::Result<std::vector<store::CloudObject>> deferredObjects(const std::vector<store::CloudObject>& page,
                                                              const pluginCloudResponse& plan) {
  std::set<std::string> deferredIDs(plan.DeferredObjectIDs.begin(), plan.DeferredObjectIDs.end());
  std::vector<store::CloudObject> deferred;
  for (const store::CloudObject& object : page) {
    if (deferredIDs.erase(object.ID) > 0) deferred.push_back(object);
  }
  if (!deferredIDs.empty()) return base::Error::New("cloud deferred an object that was not in the upload plan");
  return deferred;
}

// The cloud's refs in the plan, judged (by the publication's own check, or the link's safety)
// before anything goes up; then they are the refs the upload expects.
std::optional<cloudOperationOutcome> acceptPlanRefs(syncRun& run, const pluginCloudResponse& plan,
                                                    const std::string& session, const planStage& stage) {
  store::CloudProjectSummary project = plan.Project.ID.empty() ? summaryFromLink(run.remote) : plan.Project.summary();
  if (project.ProjectURL.empty()) project.ProjectURL = cloudProjectPage(project);
  project.Refs = plan.RemoteRefs;
  if (run.publicationCheck) {
    if (std::optional<cloudOperationOutcome> refused = run.publicationCheck(plan, session)) return refused;
  } else if (std::optional<cloudOperationOutcome> refused =
                 checkLinkSafety(run, plan, session, stage.stage, stage.detail, project)) {
    return refused;
  }
  run.remoteRefs = plan.RemoteRefs;
  run.project = project;
  run.journal.update([&](store::CloudSyncJournal& j) { j.ExpectedRefs = plan.RemoteRefs; });
  // A publication has no link check of its own (no 6 of 7); its plan is ready for the upload.
  const std::string readyDetail = run.publicationCheck ? "Preparing file uploads" : stage.detail;
  if (base::Error err = run.journal.saveStage(stage.stage, readyDetail, 7, 7)) return failWith(400, err);
  return std::nullopt;
}

// Sizes come from the service: their sums are checked, never wrapped.
bool planSizesFit(syncRun& run, const pluginCloudResponse& plan) {
  int64_t pending = 0;
  bool sizesFit = true;
  for (const pluginCloudUpload& upload : plan.MissingObjects) {
    sizesFit = sizesFit && upload.Size >= 0 && !__builtin_add_overflow(pending, upload.Size, &pending);
  }
  int64_t totalBytes = 0;
  return sizesFit && !__builtin_add_overflow(run.journal.copy().CompletedBytes, pending, &totalBytes);
}

// An upload of the plan that failed: the outcome that ends the sync (cancelled, finalization
// refused, not retryable, out of retries), or none once the plan is to be asked again.
std::optional<cloudOperationOutcome> endOrRetryUpload(syncRun& run, const base::Error& err, const std::string& session,
                                                      CloudUploadPlanRetries& retries, int& attempt) {
  if (isCloudSyncCancelledError(err)) return cancelled(run, true);
  if (err.is(kCloudUploadFinalizationError)) {
    run.finalizationFailure = true;
    // A producer who must sign in again resumes this session afterwards.
    if (!isCloudSignInFailure(err)) (void)cancelRemoteCloudSyncSession(run.remote.ProjectID, session, nullptr);
    return failWith(502, err);
  }
  if (!err.is(kCloudTransferRetryable) && !err.is(kCloudTransferRefreshPlan)) return failWith(502, err);
  if (!retries.allowRetry(run.journal.copy())) return failWith(502, err);
  run.journal.update([&](store::CloudSyncJournal& j) {
    j.PlanAttempt = attempt + 1;
    j.ResumeAttempt = std::max<int64_t>(1, j.ResumeAttempt + 1);
  });
  if (base::Error saveErr = run.journal.saveStage("reconnecting", "Reconnecting upload", 0, 7)) {
    return failWith(400, saveErr);
  }
  if (base::Error waitErr = sleepBeforeCloudUploadRetry(run.ctx, retries.backoffAttempt())) {
    if (isCloudSyncCancelledError(waitErr)) return cancelled(run, true);
    return failWith(502, waitErr);
  }
  attempt++;
  return std::nullopt;
}

// Commits a batch: the journal forgets the session first, so a crash before the commit lands
// never resumes a session the service may already have moved past.
std::optional<cloudOperationOutcome> commitBatch(syncRun& run, const std::vector<pluginCloudObject>& uploaded) {
  const std::string committedSession = run.journal.copy().UploadSessionID;
  if (base::Error err = run.journal.updateAndSave([](store::CloudSyncJournal& j) { j.UploadSessionID.clear(); })) {
    run.journal.update([&](store::CloudSyncJournal& j) { j.UploadSessionID = committedSession; });
    return failWith(502, err);
  }
  const std::string commit = actionRequest("commitSyncObjects", [&](base::json::Writer& w) {
    writeSessionMembers(w, run, committedSession);
    field(w, "uploadedObjects", uploaded);
    field(w, "objectsFinalized", true);
  });
  cloudActionResult committed = postAction(run.ctx, commit, nullptr);
  if (committed.error) {
    if (isCloudSyncCancelledError(committed.error)) {
      run.journal.update([&](store::CloudSyncJournal& j) { j.UploadSessionID = committedSession; });
      return cancelled(run, true);
    }
    return failWith(502, committed.error, committed.refusal);
  }
  run.journal.update([](store::CloudSyncJournal& j) {
    j.PlanAttempt = 1;
    j.ResumeAttempt = 0;
  });
  run.committed += static_cast<int64_t>(uploaded.size());
  return std::nullopt;
}

// Where one plan attempt of a page left the loop.
enum class pageStep { again, done, last };

// One attempt at a page: plan it, judge the plan, upload what the service lacks, and commit the
// batch when pages remain. The last page's uploads are left for the completion.
std::optional<cloudOperationOutcome> planAndUploadPage(syncRun& run, std::vector<store::CloudObject>& page,
                                                       std::deque<std::vector<store::CloudObject>>& queue,
                                                       CloudUploadPlanRetries& retries, int& attempt, pageStep& step) {
  step = pageStep::again;
  base::Result<planStage> stage = beginPlanAttempt(run, attempt);
  if (!stage.ok()) return failWith(400, stage.error());
  pluginCloudResponse plan;
  cloudActionResult planned = requestUploadPlan(run, page, plan);
  if (planned.error) {
    if (isCloudSyncCancelledError(planned.error)) return cancelled(run, false);
    if (forgetRefusedSession(run, planned)) return std::nullopt;
    return failWith(502, planned.error, planned.refusal);
  }
  base::Result<std::string> session = takePlanSession(run, plan);
  if (!session.ok()) return failWith(502, session.error());

  if (run.firstPlanReply) {
    run.firstPlanReply = false;
    run.batched = plan.BatchedSyncVersion > 0;
    if (!run.batched && !queue.empty()) {
      // A service without batches plans everything at once.
      page = run.snapshot.objects;
      queue.clear();
      return std::nullopt;
    }
  }
  base::Result<std::vector<store::CloudObject>> deferred = deferredObjects(page, plan);
  if (!deferred.ok()) return failWith(502, deferred.error());
  if (std::optional<cloudOperationOutcome> refused = acceptPlanRefs(run, plan, *session, *stage)) return refused;
  if (!planSizesFit(run, plan)) return failWith(502, base::Error::New("cloud upload plan sizes are out of range"));

  keepUploadProgress(run, page, *deferred, queue, plan.MissingObjects);
  run.uploadsBegun = run.uploadsBegun || !plan.MissingObjects.empty();
  base::Result<std::vector<pluginCloudObject>> uploaded =
      uploadCloudObjectsWithFinalization(run.ctx, run.objectsByID, plan.MissingObjects, uploadOptions(run, *session));
  // The keeper's journal is the upload's from here: each object counted once, whatever the
  // plans listed again.
  run.journal.update([&](store::CloudSyncJournal& j) { j = run.progress->snapshotJournal(); });
  if (!uploaded.ok()) return endOrRetryUpload(run, uploaded.error(), *session, retries, attempt);
  if (!deferred->empty()) {
    std::vector<std::vector<store::CloudObject>> batches = cloudUploadBatches(*deferred);
    for (auto it = batches.rbegin(); it != batches.rend(); ++it) queue.push_front(std::move(*it));
  }
  if (queue.empty()) {
    run.finalPass = std::move(*uploaded);
    step = pageStep::last;
    return std::nullopt;
  }
  step = pageStep::done;
  if (uploaded->empty()) return std::nullopt;
  return commitBatch(run, *uploaded);
}

}  // namespace

// The page loop: plan, upload and commit. Returns a finished outcome to end the sync, or none
// to go on with the completion.
std::optional<cloudOperationOutcome> runPlanLoop(syncRun& run) {
  std::deque<std::vector<store::CloudObject>> queue = planPages(run.snapshot.objects);
  while (!queue.empty()) {
    std::vector<store::CloudObject> page = std::move(queue.front());
    queue.pop_front();
    CloudUploadPlanRetries retries(run.journal.copy());
    int attempt = 1;
    pageStep step = pageStep::again;
    while (step == pageStep::again) {
      if (std::optional<cloudOperationOutcome> ended = planAndUploadPage(run, page, queue, retries, attempt, step)) {
        return ended;
      }
    }
    if (step == pageStep::last) return std::nullopt;
  }
  return std::nullopt;
}

// The completion entry of one checkpoint: its ids inline, or only their count when staged.
void writeCompleteCheckpoint(base::json::Writer& w, const cloudSyncCheckpoint& checkpoint, bool inlineIDs) {
  w.beginObject();
  field(w, "id", checkpoint.id);
  if (checkpoint.writeFields) checkpoint.writeFields(w);
  if (inlineIDs) {
    fieldIfSet(w, "objectIds", checkpoint.objectIDs);
  } else {
    fieldIfSet(w, "objectCount", static_cast<int64_t>(uniqueSortedStrings(checkpoint.objectIDs).size()));
  }
  w.endObject();
}

std::string completeSyncRequest(const syncRun& run, const std::string& session, const std::vector<bool>& inlineIDs) {
  return actionRequest("completeSync", [&](base::json::Writer& w) {
    writeSessionMembers(w, run, session);
    w.key("checkpoints");
    w.beginArray();
    for (size_t i = 0; i < run.snapshot.checkpoints.size(); i++) writeCompleteCheckpoint(w, run.snapshot.checkpoints[i], inlineIDs[i]);
    w.endArray();
    field(w, "uploadedObjects", run.finalPass);
    field(w, "objectsFinalized", true);
  });
}

namespace {

struct completionState {
  bool completed = false;  // the service took the session: failures now concern only this computer
};

std::optional<cloudOperationOutcome> completeSync(syncRun& run, completionState& state, cloudOperationOutcome& success) {
  std::vector<bool> inlineIDs;
  int64_t steps = 0;
  if (std::optional<cloudOperationOutcome> ended = stageCompletionCheckpoints(run, inlineIDs, steps)) return ended;
  const int64_t uploadedObjects = run.committed + static_cast<int64_t>(run.finalPass.size());
  const char* kStage = "publishing_metadata";
  const char* kDetail = "Publishing cloud snapshot metadata";
  const std::string session = run.journal.copy().UploadSessionID;
  markActiveCloudSyncCompleting(run.root, session);
  const std::string request = completeSyncRequest(run, session, inlineIDs);
  pluginCloudResponse completion;
  cloudActionResult completed = postAction(run.ctx, request, &completion);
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
  state.completed = true;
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

cloudSyncStore& currentCloudSyncStore() {
  std::lock_guard<std::mutex> lock(storeSeamMu);
  return storeSeam();
}

ScopedCloudSyncStore::ScopedCloudSyncStore(cloudSyncStore replacement) {
  std::lock_guard<std::mutex> lock(storeSeamMu);
  previous_ = storeSeam();
  storeSeam() = std::move(replacement);
}

ScopedCloudSyncStore::~ScopedCloudSyncStore() {
  std::lock_guard<std::mutex> lock(storeSeamMu);
  storeSeam() = std::move(previous_);
}

std::vector<store::CloudMultipartUploadState> resumableMultipartUploads(const std::string& root,
                                                                        const std::string& projectID,
                                                                        const std::vector<std::string>& objectIDs) {
  base::Result<std::optional<store::CloudSyncJournal>> loaded = store::LoadCloudSyncJournal(root);
  if (!loaded.ok() || !loaded->has_value()) return {};
  const store::CloudSyncJournal& journal = **loaded;
  if (journal.ProjectID != projectID || journal.Direction != "upload" || journal.Stage == "canceling") return {};
  const std::set<std::string> wanted(objectIDs.begin(), objectIDs.end());
  std::vector<store::CloudMultipartUploadState> out;
  for (const store::CloudMultipartUploadState& state : journal.MultipartUploads) {
    if (state.ObjectID.empty() || state.UploadID.empty() || state.CompletedParts.empty()) continue;
    if (wanted.count(state.ObjectID) == 0) continue;
    out.push_back(state);
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.ObjectID < b.ObjectID; });
  return out;
}

namespace {

// The sync of the folder's snapshots, once no publication is left unfinished.
cloudOperationOutcome syncSnapshots(const store::Context& ctx, const std::string& root,
                                    const std::set<std::string>& leftAsTheCloudHasThem) {
  base::Result<store::CloudObjectLease> lease = store::AcquireCloudObjectLease(true);
  if (!lease.ok()) return failWith(400, lease.error());
  base::Result<std::optional<store::CloudRemote>> link = store::LoadCloudRemote(root);
  if (!link.ok()) return failWith(400, link.error());
  if (!link->has_value()) return failWith(400, base::Error::New("create or connect a cloud project before syncing"));

  store::CloudSyncJournal initial;
  initial.ID = "sync-" + cloudJournalStamp();
  initial.ProjectID = (*link)->ProjectID;
  initial.Stage = "planning";
  initial.Direction = "upload";
  initial.PlanAttempt = 1;
  // Kept in memory: a save that must look up when the transfer began reads the journal back.
  initial.StartedAt = base::formatRFC3339(base::systemClock().now());
  bool resumedSession = false;
  if (base::Result<std::optional<store::CloudSyncJournal>> stored = store::LoadCloudSyncJournal(root);
      stored.ok() && stored->has_value() && (*stored)->ProjectID == initial.ProjectID &&
      (*stored)->Direction == "upload") {
    // A session id no service would hand out (an older journal kept whatever came) starts afresh.
    if (plausibleCloudID(trimmed((*stored)->UploadSessionID))) {
      initial.UploadSessionID = (*stored)->UploadSessionID;
      initial.MultipartUploads = (*stored)->MultipartUploads;
    }
    if (!initial.MultipartUploads.empty()) initial.ResumeAttempt = 1;
    resumedSession = !trimmed(initial.UploadSessionID).empty();
  }
  syncJournal journal(root, initial);
  syncRun run{ctx, root, **link, {}, {}, journal};
  run.resumedSession = resumedSession;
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
    return fail(failWith(401, account.error()));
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

void runRegisteredUpload(HelperReply& reply, const std::string& projectRoot,
                         const std::function<cloudOperationOutcome(const store::Context&, const std::string&)>& upload) {
  // A pull a crash cut off is finished first: the upload sends the heads the folder ends with.
  if (base::Error err = settleInterruptedCloudPull(projectRoot, folderUse::reading)) {
    writeHelperError(reply, 400, err);
    return;
  }
  base::Result<cloudOperation> operation = beginHelperOwnedCloudSync(projectRoot);
  if (!operation.ok()) {
    writeHelperError(reply, 409, operation.error());
    return;
  }
  // One transfer per store, across processes too: a pull or an upload of another program (or of
  // an idea folder of the same store) writes the same journal and moves the same refs. A folder
  // without a store has neither; the upload says what it lacks.
  base::Result<store::LockHandle> transfer = store::acquireCloudTransferLock(operation->record->projectRoot);
  if (!transfer.ok() && !transfer.error().is(base::kNotFound)) {
    writeHelperError(reply, transfer.error().is(store::kCloudTransferRunning) ? 409 : 400, transfer.error());
    operation->end();
    return;
  }
  cloudOperationOutcome outcome = upload(operation->context, operation->record->projectRoot);
  if (transfer.ok()) transfer->release();
  // A cancel that comes late asks whether the upload published: a success did, whatever state
  // the folder is in after it.
  const bool published = !outcome.failure && outcome.reply.ok && outcome.reply.state != "sync_cancelled";
  setActiveCloudSyncOutcome(operation->record, outcome.failure ? std::string()
                                               : published    ? std::string("synced")
                                                              : outcome.reply.state);
  if (outcome.failure) {
    writeCloudUploadError(reply, outcome.status, *outcome.failure);
  } else {
    writeHelperJSON(reply, outcome.status, outcome.reply);
  }
  operation->end();
}

}  // namespace tamsel
