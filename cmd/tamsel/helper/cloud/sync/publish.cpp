/*
 * Publishes the folder's saved snapshots to the cloud as a new alternate idea. A publication left
 * pending is settled first; then the cloud's refs and history are read, a plan is made against
 * them, and the plan's objects go up through the same run machinery as a sync. The recovery record
 * is saved after the upload and before completion is asked for, and saved again as published
 * before the local store changes, so a stop in between can be resolved later. The marks carry how
 * far the upload came back to the caller, which decides on the journal, the compaction and the
 * wording of a failure.
 */
#include "cmd/tamsel/helper/cloud/sync/publish.h"

#include "cmd/tamsel/cloud/cloud_api.h"
#include "cmd/tamsel/cloud/presigned_transfer.h"
#include "cmd/tamsel/helper/cloud/shared/action.h"
#include "cmd/tamsel/helper/cloud/shared/project_summary.h"
#include "cmd/tamsel/helper/cloud/state/projects.h"
#include "cmd/tamsel/helper/cloud/state/reply_state.h"
#include "cmd/tamsel/helper/cloud/state/status.h"
#include "cmd/tamsel/helper/cloud/sync/alternate_recovery.h"
#include "cmd/tamsel/helper/cloud/sync/session_cancel.h"
#include "cmd/tamsel/helper/cloud/sync/upload_run.h"
#include "cmd/tamsel/helper/http/reply_helpers.h"
#include "internal/base/quote.h"
#include "internal/base/unicode.h"
#include "internal/store/cloud/cloud_alternate_record.h"
#include "internal/store/cloud_compare.h"
#include "internal/store/cloud/cloud_refs.h"
#include "internal/store/cloud/cloud_storage_upkeep.h"
#include "internal/store/init.h"
#include "internal/store/restore/fault_points.h"

namespace tamsel {

using base::json::field;

namespace {

struct cloudPublishAlternateRequest {
  std::string projectRoot;
  std::string name;
};
base::Error readJSON(const base::json::Value& v, cloudPublishAlternateRequest& out) {
  base::json::ObjectReader r(v, "cloudPublishAlternateRequest");
  r.field("projectRoot", out.projectRoot).field("name", out.name);
  return r.error();
}

// The plan's rewritten checkpoints as the upload sends them.
cloudSyncSnapshot publicationSnapshot(const store::CloudAlternatePublishPlan& plan) {
  store::CloudSnapshot snapshot;
  snapshot.LineageID = plan.LineageID;
  snapshot.Refs = plan.Refs;
  snapshot.Checkpoints = plan.Checkpoints;
  snapshot.Objects = plan.Objects;
  return fromStoreSnapshot(std::move(snapshot));
}

// The refs the cloud holds once the publication is complete: the plan's win over remote refs of
// the same name.
std::vector<store::CloudRef> mergedRefs(std::vector<store::CloudRef> refs, const std::vector<store::CloudRef>& later) {
  refs.insert(refs.end(), later.begin(), later.end());
  return normalizeResponseRefs(refs);
}

// Set step by step by uploadPublication and read after it returns, on failure too. A saved record
// keeps the journal, cloud acceptance changes how a failure is described, and finishing allows
// compaction.
struct publicationMarks {
  bool publicationSaved = false;
  bool cloudAccepted = false;
  bool finished = false;
};

// The upload from the journal's first save to the finish.
cloudOperationOutcome uploadPublication(syncRun& run, const store::CloudAlternatePublishPlan& plan,
                                        const store::CloudProjectSummary& summary, publicationMarks& marks) {
  if (base::Error err = run.journal.saveStage("planning", "Checking resumable uploads", 4, 7)) return failWith(400, err);
  // Handed to the upload run to compare the cloud's refs with the plan. An empty answer lets the
  // upload go on; an outcome ends it.
  run.publicationCheck = [&](const pluginCloudResponse& reply, const std::string& session) -> std::optional<cloudOperationOutcome> {
    base::Error err = verifyAlternatePublishRemoteRefs(plan, reply.RemoteRefs);
    // On a mismatch the session is cancelled and the journal cleared, both without regard to their
    // result, since the refusal is what the caller must see. The plan was made for refs that no
    // longer hold, so it is not resumed.
    if (!err) return std::nullopt;
    (void)cancelRemoteCloudSyncSession(run.remote.ProjectID, session, nullptr);
    (void)store::ClearCloudSyncJournal(run.root);
    cloudOperationOutcome refusal;
    refusal.status = 409;
    refusal.reply.state = "remote_newer";
    refusal.reply.message = err.message();
    refusal.reply.recommendedAction = "pull_cloud";
    refusal.reply.projectJSON = *base::json::marshal(summary);
    return refusal;
  };
  if (std::optional<cloudOperationOutcome> ended = runPlanLoop(run)) return std::move(*ended);
  // An error here still comes before the record, so the caller clears the journal.
  if (base::Error err = store::restoreFaultPoint("cloud-publish:uploaded")) return failWith(400, err);

  // The record is written before the journal can say "publishing_metadata": a helper killed from
  // there on leaves it, and the next sync or publication finishes this publication from it. Without
  // it that journal alone would send the next sync up as a plain sync of local snapshots the cloud
  // never took, which a diverged folder refuses.
  store::CloudAlternatePublication record;
  record.ProjectID = run.remote.ProjectID;
  // Ties the record to its journal: releasing the record later removes the journal only when it
  // belongs to this upload session.
  record.UploadSessionID = run.journal.copy().UploadSessionID;
  record.Plan = plan;
  record.FinalRefs = mergedRefs(run.remoteRefs, plan.Refs);
  if (base::Error err = store::SaveCloudAlternatePublication(run.root, record)) return failWith(400, err);
  // From here on a failure leaves the record and the journal in place for the recovery, except
  // where staging ends the run just below.
  marks.publicationSaved = true;
  std::vector<bool> inlineIDs;
  int64_t steps = 0;
  if (std::optional<cloudOperationOutcome> ended = stageCompletionCheckpoints(run, inlineIDs, steps)) {
    // Nothing reached the cloud's refs: a cancelled or failed staging ends the publication whole,
    // as before the record existed.
    (void)store::ClearCloudAlternatePublication(run.root);
    // Taking the mark back makes the caller clear the journal as well, so neither half is left
    // alone.
    marks.publicationSaved = false;
    return std::move(*ended);
  }
  if (base::Error err = store::restoreFaultPoint("cloud-publish:metadata-staged")) return failWith(400, err);

  pluginCloudResponse completion;
  cloudActionResult completed =
      sendCloudAction(run.ctx, completeSyncRequest(run, record.UploadSessionID, inlineIDs), &completion);
  // An error may mean a refusal or a lost reply, so the record stays and the recovery asks the
  // cloud later. The exception is a name another computer took first: the record and journal are
  // then dropped and the name error is returned.
  if (completed.error) {
    if (releaseTakenCloudAlternateName(run.ctx, run.root, record)) {
      return failWith(409, base::Error::New(kAlternateNameTaken.name, &kAlternateNameTaken));
    }
    return failWith(409, completed.error, completed.refusal);
  }
  // Set before the next step that can fail, so later failures are reported as local ones and not
  // as upload failures.
  marks.cloudAccepted = true;
  if (base::Error err = store::restoreFaultPoint("cloud-publish:cloud-accepted")) return failWith(400, err);
  // Saved before the local store is touched. If the update stops halfway, the record already says
  // that the cloud accepted.
  record.Published = true;
  // The service's refs go second, so they win over the planned ones. With none in the reply the
  // planned refs stand.
  if (!completion.Refs.empty()) record.FinalRefs = mergedRefs(*record.FinalRefs, completion.Refs);
  if (base::Error err = store::SaveCloudAlternatePublication(run.root, record)) return failWith(400, err);

  store::CloudProjectSummary finishSummary = completion.Project.summary();
  // A reply without a project falls back to the summary read before the upload, with the refs
  // brought up to date.
  if (finishSummary.ID.empty()) {
    finishSummary = summary;
    finishSummary.Refs = *record.FinalRefs;
  }
  const int64_t uploaded = run.committed + static_cast<int64_t>(run.finalPass.size());
  cloudOperationOutcome outcome = finishCloudAlternatePublication(run.root, record, finishSummary, uploaded);
  // A failed local update leaves this false, although the cloud has the idea.
  marks.finished = !outcome.failure;
  return outcome;
}

}  // namespace

// Checks that the cloud still looks as it did when the plan was made. The source idea must be at
// the planned base, and the new idea's id must not have a head yet.
base::Error verifyAlternatePublishRemoteRefs(const store::CloudAlternatePublishPlan& plan,
                                             const std::vector<store::CloudRef>& remoteRefs) {
  const std::map<std::string, std::string> heads = store::refHeadMap(normalizeResponseRefs(remoteRefs));
  auto head = [&](const std::string& name) {
    auto it = heads.find(name);
    // A ref the cloud lacks reads as an empty head, so a plan with an empty base matches a source
    // idea that is not in the cloud.
    return it == heads.end() ? std::string() : it->second;
  };
  if (head(plan.SourceRefName) != plan.SourceBaseID) {
    return base::Error::New("Cloud changed while publishing. Get latest, then try again.");
  }
  // The lookup is by id, while the message shows the name.
  if (!head(plan.NewIdea.ID).empty()) {
    return base::Error::New("Cloud already has an alternate idea named " + base::quote(plan.NewIdea.Name) + ".");
  }
  return {};
}

namespace {

// The cloud's refs and checkpoints the alternate is planned against.
std::optional<cloudOperationOutcome> readCloudBase(const store::Context& ctx, const std::string& root,
                                                   const store::CloudRemote& remote,
                                                   store::CloudProjectSummary& summary,
                                                   std::vector<store::CloudCheckpoint>& history) {
  const std::string statusRequest = cloudActionRequest("projectStatus", [&](base::json::Writer& w) {
    field(w, "projectId", remote.ProjectID);
    field(w, "history", "refs");
    field(w, "historyProtocolVersion", int64_t{1});
  });
  pluginCloudResponse status;
  if (cloudActionResult result = sendCloudAction(ctx, statusRequest, &status); result.error) {
    // Failures to read from the service answer 502; those in the folder's own state answer 400.
    return failWith(502, result.error, result.refusal);
  }
  // A reply without a project is filled in from the link. Refs listed separately in the reply
  // replace the summary's own.
  summary = status.Project.ID.empty() ? summaryFromLink(remote) : status.Project.summary();
  if (!status.RemoteRefs.empty()) summary.Refs = status.RemoteRefs;

  history = status.Checkpoints;
  // A service that speaks the history protocol may leave the checkpoints out. They are then
  // fetched by walking back from the refs; otherwise the reply's list is used as it is.
  if (status.HistoryProtocolVersion > 0 && !status.CheckpointsListed) {
    base::Result<std::vector<store::CloudCheckpoint>> walked = cloudStatusHistory(ctx, root, remote.ProjectID, summary.Refs);
    if (!walked.ok()) return failWith(502, walked.error(), cloudServiceRefusalOf(walked.error()));
    history = std::move(*walked);
  }
  return std::nullopt;
}

// A publication's journal ("publish-"): its target refs tell an interrupted publication apart,
// and multipart uploads left by an earlier attempt resume.
store::CloudSyncJournal publicationJournal(const std::string& root, const store::CloudRemote& remote,
                                           const store::CloudAlternatePublishPlan& plan) {
  std::vector<std::string> objectIDs;
  for (const store::CloudObject& object : plan.Objects) objectIDs.push_back(object.ID);
  store::CloudSyncJournal initial;
  initial.ID = "publish-" + cloudJournalStamp();
  initial.ProjectID = remote.ProjectID;
  initial.Stage = "planning";
  initial.Direction = "upload";
  initial.PlanAttempt = 1;
  initial.TargetRefs = plan.Refs;
  initial.MultipartUploads = resumableMultipartUploads(root, remote.ProjectID, objectIDs);
  // Counted as a resumed attempt only if an earlier upload left parts to continue.
  if (!initial.MultipartUploads.empty()) initial.ResumeAttempt = 1;
  return initial;
}

// A failure names the stage it stopped in; a publication under another name than asked says so.
void describePublicationOutcome(const syncRun& run, const publicationMarks& marks, const std::string& published,
                                const std::string& asked, cloudOperationOutcome& outcome) {
  // A stage already set by the failing step is kept. Cloud acceptance is tested first, since after
  // it the upload's own stage no longer tells where the work stopped.
  if (outcome.failure && outcome.failure->stage.empty()) {
    if (marks.cloudAccepted) {
      outcome.failure->stage = "updating_local_state";
    } else if (run.finalizationFailure || outcome.failure->err.is(kCloudUploadFinalizationError)) {
      outcome.failure->stage = "verifying_uploads";
    } else {
      outcome.failure->stage = run.journal.copy().Stage;
    }
  }
  if (outcome.failure && marks.cloudAccepted) outcome.failure->alternateRecovery = true;
  // The asked name is cleaned before comparing, so a difference made by the cleaning alone is not
  // reported as a name already in use.
  if (!outcome.failure && outcome.reply.ok && published != store::cleanIdeaName(asked)) {
    const std::string said = "Published alternate idea.";
    // The extra sentences go between the standard opening and whatever followed it in the message.
    // The min keeps substr from throwing when the message is shorter than that opening.
    outcome.reply.message = said + " An idea named " + base::quote(store::cleanIdeaName(asked)) +
                            " already exists, so this one is " + base::quote(published) + "." +
                            outcome.reply.message.substr(std::min(outcome.reply.message.size(), said.size()));
  }
}

}  // namespace

// Every return after the lease goes through end, which releases the lease, compacts if wanted and,
// when asked, adds the folder's state to the outcome. A new early return must do the same.
cloudOperationOutcome publishCloudAlternate(const store::Context& ctx, const std::string& root, const std::string& name,
                                            bool nextFreeName, bool tellState) {
  base::Result<store::CloudObjectLease> lease = store::AcquireCloudObjectLease(true);
  // Cannot go through end, which would release a lease that was not obtained.
  if (!lease.ok()) return failWith(400, lease.error());
  bool compactionWanted = false;
  // The lease goes first: compaction of the cache waits for every lease.
  auto end = [&](cloudOperationOutcome outcome) {
    lease->release();
    if (compactionWanted) store::compactCloudStorage(root);
    if (tellState) tellStateStatusGives(ctx, root, outcome);
    return outcome;
  };

  base::Result<std::optional<store::CloudRemote>> link = store::LoadCloudRemote(root);
  if (!link.ok()) return end(failWith(400, link.error()));
  if (!link->has_value()) {
    return end(failWith(400, base::Error::New("create or connect a cloud project before publishing an alternate")));
  }
  const store::CloudRemote& remote = **link;
  // Comes before the checks for unsaved changes and the account, so neither of them can keep a
  // pending publication from being settled.
  cloudAlternateRecovery recovery = recoverCloudAlternate(ctx, root, name, remote);
  if (recovery.handled) {
    // Handled covers failures too, so compaction is wanted only after a recovery that succeeded.
    compactionWanted = recovery.outcome.reply.ok && !recovery.outcome.failure;
    return end(std::move(recovery.outcome));
  }
  base::Result<bool> changes = store::HasUncheckpointedChanges(root);
  if (!changes.ok()) return end(failWith(400, changes.error()));
  // The plan is built from checkpoints, so unsaved work would be missing from the published idea.
  if (*changes) return end(failWith(400, base::Error::New("save a snapshot before publishing an alternate")));
  if (base::Result<accountStatusResponse> account = requireCloudAccount(ctx); !account.ok()) {
    return end(failWith(cloudAccountFailureStatus(account.error()), account.error()));
  }

  store::CloudProjectSummary summary;
  std::vector<store::CloudCheckpoint> history;
  if (std::optional<cloudOperationOutcome> failed = readCloudBase(ctx, root, remote, summary, history)) {
    return end(std::move(*failed));
  }
  if (base::Error err = store::Init(root)) return end(failWith(400, err));
  base::Result<store::CloudAlternatePublishPlan> plan = store::PrepareCloudAlternatePublish(root, name, summary.Refs, history, nextFreeName);
  // Nothing went up: the refusal reads in the state status gives (a name another computer's idea
  // holds leaves the folder behind the cloud, remote_newer).
  if (!plan.ok()) return end(failWith(400, plan.error()));
  // Refused before a journal exists, so there is nothing to clean up.
  if (plan->Checkpoints.empty() || plan->Objects.empty()) {
    return end(failWith(400, base::Error::New("there are no local snapshots to publish as an alternate")));
  }

  std::map<std::string, store::CloudObject> objectsByID;
  for (const store::CloudObject& object : plan->Objects) objectsByID[object.ID] = object;
  syncJournal journal(root, publicationJournal(root, remote, *plan));
  syncRun run{ctx, root, remote, publicationSnapshot(*plan), std::move(objectsByID), journal};

  publicationMarks marks;
  cloudOperationOutcome outcome = uploadPublication(run, *plan, summary, marks);
  describePublicationOutcome(run, marks, plan->NewIdea.Name, name, outcome);
  // Without a saved record nothing can be finished later, so the journal goes. With one, the
  // journal stays beside it for the recovery.
  if (!marks.finished && !marks.publicationSaved) (void)store::ClearCloudSyncJournal(root);
  compactionWanted = marks.finished;
  return end(std::move(outcome));
}

// Checks the method, the body and both fields before the upload is registered, so a bad request
// does not start one.
void handleCloudPublishAlternate(HelperRequest& request, HelperReply& reply) {
  if (!requireMethod(reply, request, "POST")) return;
  cloudPublishAlternateRequest body;
  if (!decodeHelperRequest(reply, request, body)) return;
  if (body.projectRoot.empty()) {
    writeHelperError(reply, 400, "projectRoot is required");
    return;
  }
  // Trimming serves the check alone; the name is passed on as it was sent.
  if (base::trimSpace(body.name).empty()) {
    writeHelperError(reply, 400, "alternate idea name is required");
    return;
  }
  // The publication uses the root handed to the callback, not the path from the request.
  runRegisteredUpload(reply, body.projectRoot, [&](const store::Context& ctx, const std::string& root) {
    return publishCloudAlternate(ctx, root, body.name);
  });
}

}  // namespace tamsel
