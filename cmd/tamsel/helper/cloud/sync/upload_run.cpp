#include "cmd/tamsel/helper/cloud/sync/upload_run.h"

#include <algorithm>
#include <deque>
#include <set>
#include <utility>

#include "cmd/tamsel/account/service_client.h"
#include "cmd/tamsel/cloud/cloud_progress.h"
#include "cmd/tamsel/cloud/presigned_transfer.h"
#include "cmd/tamsel/helper/cloud/shared/active.h"
#include "cmd/tamsel/helper/cloud/shared/project_summary.h"
#include "cmd/tamsel/helper/cloud/state/interrupted_pull.h"
#include "cmd/tamsel/helper/cloud/state/status.h"
#include "cmd/tamsel/helper/cloud/sync/batched_sync.h"
#include "cmd/tamsel/helper/cloud/sync/session_cancel.h"
#include "cmd/tamsel/helper/http/reply_helpers.h"
#include "internal/base/unicode.h"
#include "internal/store/cloud/cloud_refs.h"
#include "internal/store/cloud/cloud_storage.h"
#include "internal/store/cloud/cloud_transfer_lock.h"
#include "internal/store/objects/object_cache.h"

namespace tamsel {

using base::json::field;
using base::json::fieldIfSet;

namespace {

cloudActionResult postAction(const store::Context& ctx, const std::string& request, pluginCloudResponse* reply) {
  return sendCloudAction(ctx, request, reply);
}

}  // namespace

bool sessionRefused(const std::optional<cloudServiceRefusal>& refusal) {
  if (!refusal) return false;
  if (refusal->statusCode == 409) return refusal->errorCode == "upload_session_expired";
  return refusal->statusCode == 400 || refusal->statusCode == 404 || refusal->statusCode == 410;
}

namespace {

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

// The snapshot leaves the blobs' paths unlooked: only those the service lacks are read, so only
// theirs are looked up.
void locateMissingBlobs(syncRun& run, const std::vector<pluginCloudUpload>& missing) {
  for (const pluginCloudUpload& upload : missing) {
    auto found = run.objectsByID.find(upload.ID);
    if (found == run.objectsByID.end()) continue;
    store::CloudObject& object = found->second;
    if (object.Kind == "blob" && object.LocalPath.empty()) object.LocalPath = store::LookupObjectPath(run.root, object.ID);
  }
}

CloudUploadOptions uploadOptions(syncRun& run, const std::string& session) {
  CloudUploadOptions options;
  run.progress->attach(options);
  // Finished uploads are reported while the others go on.
  options.finalize = [&run, session](const store::Context& ctx, const std::vector<pluginCloudObject>& objects) {
    const cloudUploadFinalizationOptions batch{run.root,     run.remote.ProjectID, session, run.snapshot.lineageID,
                                               run.remoteRefs, run.snapshot.refs};
    return finalizeUploadedCloudObjectBatch(ctx, batch, objects);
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
      const std::string request = cloudActionRequest("stageCheckpointObjects", [&](base::json::Writer& w) {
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
  const std::string request = cloudActionRequest("planSync", [&](base::json::Writer& w) {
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
      field(w, "regionHint", std::string(base::trimSpace(hint ? hint : "")));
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
  const std::string session(base::trimSpace(plan.UploadSessionID));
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
  const std::string commit = cloudActionRequest("commitSyncObjects", [&](base::json::Writer& w) {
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
  locateMissingBlobs(run, plan.MissingObjects);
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
  return cloudActionRequest("completeSync", [&](base::json::Writer& w) {
    writeSessionMembers(w, run, session);
    w.key("checkpoints");
    w.beginArray();
    for (size_t i = 0; i < run.snapshot.checkpoints.size(); i++) writeCompleteCheckpoint(w, run.snapshot.checkpoints[i], inlineIDs[i]);
    w.endArray();
    field(w, "uploadedObjects", run.finalPass);
    field(w, "objectsFinalized", true);
  });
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
