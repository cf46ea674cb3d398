#include "cmd/tamsel/helper/cloud/sync/alternate_recovery.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "cmd/tamsel/account/service_client.h"
#include "cmd/tamsel/cloud/cloud_api.h"
#include "cmd/tamsel/cloud/cloud_progress.h"
#include "cmd/tamsel/helper/cloud/shared/action.h"
#include "cmd/tamsel/helper/cloud/shared/active.h"
#include "cmd/tamsel/helper/cloud/sync/upload_run.h"
#include "internal/store/cloud/cloud_alternate_record.h"
#include "internal/store/cloud/cloud_storage.h"
#include "internal/store/ideas/ideas.h"
#include "internal/store/init.h"
#include "internal/base/quote.h"
#include "internal/store/restore/fault_points.h"

namespace tamsel {

using base::json::field;

namespace {

constexpr size_t kStatusCheckpointIDs = 256;

cloudOperationOutcome recoveryConflict(const std::string& message) {
  cloudOperationOutcome outcome;
  outcome.status = 409;
  cloudOperationError failure;
  failure.err = base::Error::New(message);
  failure.recoveryConflict = message;
  outcome.failure = std::move(failure);
  return outcome;
}

cloudAlternateRecovery handled(cloudOperationOutcome outcome) { return {true, std::move(outcome)}; }

// The whole finish is reported as a local update after the cloud took the publication.
cloudOperationOutcome finishFailure(int status, base::Error err) {
  cloudOperationOutcome outcome = failWith(status, std::move(err));
  outcome.failure->stage = "updating_local_state";
  outcome.failure->alternateRecovery = true;
  return outcome;
}

// Which of the record's base and checkpoints the service holds, with its refs.
base::Result<pluginCloudResponse> cloudAlternateStatus(const store::Context& ctx,
                                                       const store::CloudAlternatePublication& record) {
  std::vector<std::string> ids{record.Plan->SourceBaseID};
  for (const store::CloudCheckpoint& checkpoint : record.Plan->Checkpoints) {
    if (ids.size() >= kStatusCheckpointIDs) break;
    ids.push_back(checkpoint.ID);
  }
  const std::string request = cloudActionRequest("projectStatus", [&](base::json::Writer& w) {
    field(w, "projectId", record.ProjectID);
    field(w, "history", "refs");
    field(w, "checkpointIds", ids);
    field(w, "historyProtocolVersion", int64_t{1});
  });
  pluginCloudResponse reply;
  cloudActionResult result = sendCloudAction(ctx, request, &reply);
  if (result.error) return result.error;
  // A service that hands its history out in pages names the checkpoints it holds instead of
  // listing them: read as a list of those ids, so that the callers see one form.
  if (reply.HistoryProtocolVersion > 0 && !reply.CheckpointsListed) {
    reply.Checkpoints.clear();
    for (const std::string& id : reply.PresentCheckpointIDs) {
      store::CloudCheckpoint present;
      present.ID = id;
      reply.Checkpoints.push_back(std::move(present));
    }
    reply.CheckpointsListed = true;
  }
  return reply;
}

// The head the cloud holds for the new idea: the last ref of its id, in the reply's remote refs
// or, when there are none, in its project's refs.
std::string cloudAlternateRemoteHead(const pluginCloudResponse& reply, const store::CloudAlternatePublishPlan& plan) {
  const std::vector<store::CloudRef>& refs = reply.RemoteRefs.empty() ? reply.Project.Refs : reply.RemoteRefs;
  std::string head;
  for (const store::CloudRef& ref : refs) {
    if (ref.Name == plan.NewIdea.ID) head = ref.HeadID;
  }
  return head;
}

// Whether the service completed this publication: it said so, or its ref of the new idea is at
// the planned head, or it holds a ref of the new idea and some of the planned checkpoints (the
// idea was moved on since, on another computer that pulled it).
bool cloudTookPublication(const store::CloudAlternatePublication& record, const std::string& remoteHead,
                          const std::vector<store::CloudCheckpoint>& present) {
  if (record.Published || remoteHead == record.Plan->AlternateHeadID) return true;
  if (remoteHead.empty()) return false;
  std::set<std::string> ids;
  for (const store::CloudCheckpoint& checkpoint : present) ids.insert(checkpoint.ID);
  return std::any_of(record.Plan->Checkpoints.begin(), record.Plan->Checkpoints.end(),
                     [&](const store::CloudCheckpoint& checkpoint) { return ids.count(checkpoint.ID) > 0; });
}

// Another computer published an idea of this name first: the cloud holds a ref of the new idea
// that this publication never completed.
bool cloudAlternateNameTakenFirst(const store::CloudAlternatePublication& record, const std::string& remoteHead,
                                  const std::vector<store::CloudCheckpoint>& present) {
  return !remoteHead.empty() && !cloudTookPublication(record, remoteHead, present);
}

cloudOperationOutcome nameTaken() {
  return failWith(409, base::Error::New(kAlternateNameTaken.name, &kAlternateNameTaken));
}

// The project summary a reply describes; the record's own when the reply names no project.
store::CloudProjectSummary summaryOrRecord(const pluginCloudProject& project,
                                           const store::CloudAlternatePublication& record) {
  store::CloudProjectSummary summary = project.summary();
  if (summary.ID.empty()) {
    summary.ID = record.ProjectID;
    summary.Refs = record.FinalRefs.value_or(std::vector<store::CloudRef>{});
  }
  return summary;
}

// "Published alternate idea.", with a name another idea took here meanwhile said; the
// publication tells it in the state status gives right after it.
cloudProjectResponse publishedReply(const store::CloudProjectSummary& summary,
                                    const std::optional<store::CloudRemote>& remote, const store::Idea& idea,
                                    const store::CloudAlternatePublication& record, int64_t uploadedObjects) {
  cloudProjectResponse reply;
  reply.ok = true;
  reply.state = "synced";
  reply.message = "Published alternate idea.";
  if (idea.Name != record.Plan->NewIdea.Name) {
    reply.message += " This computer already has an idea named " + base::quote(record.Plan->NewIdea.Name) +
                     ", so the published one is " + base::quote(idea.Name) + " here.";
  }
  reply.projectJSON = *base::json::marshal(summary);
  reply.remote = remote;
  reply.ideaJSON = *base::json::marshal(idea);
  reply.syncedCheckpoints = static_cast<int64_t>(record.Plan->Checkpoints.size());
  reply.uploadedObjects = uploadedObjects;
  return reply;
}

}  // namespace

base::Error releaseCloudAlternate(const std::string& root, const store::CloudAlternatePublication& record) {
  base::Result<std::optional<store::CloudSyncJournal>> journal = store::LoadCloudSyncJournal(root);
  if (!journal.ok()) return journal.error();
  if (journal->has_value() && (*journal)->UploadSessionID == record.UploadSessionID) {
    if (base::Error err = store::ClearCloudSyncJournal(root)) return err;
  }
  return store::ClearCloudAlternatePublication(root);
}

bool releaseTakenCloudAlternateName(const store::Context& ctx, const std::string& root,
                                    const store::CloudAlternatePublication& record) {
  base::Result<pluginCloudResponse> status = cloudAlternateStatus(ctx, record);
  if (!status.ok()) return false;
  if (!cloudAlternateNameTakenFirst(record, cloudAlternateRemoteHead(*status, *record.Plan), status->Checkpoints)) {
    return false;
  }
  return !releaseCloudAlternate(root, record);
}

cloudOperationOutcome finishCloudAlternatePublication(const std::string& root,
                                                      store::CloudAlternatePublication& record,
                                                      store::CloudProjectSummary summary, int64_t uploadedObjects) {
  store::CloudSyncJournal journal;
  journal.ID = "alternate-local-" + record.UploadSessionID;
  journal.ProjectID = record.ProjectID;
  journal.Direction = "upload";
  journal.TargetRefs = record.Plan->Refs;
  journal.UploadSessionID = record.UploadSessionID;
  const char* kStage = "updating_local_state";
  const char* kDetail = "Finishing alternate upload";
  if (base::Error err = saveCloudJournalStageProgressDetail(root, &journal, kStage, kDetail, 0, 2)) {
    return finishFailure(400, err);
  }
  base::Result<store::Idea> idea = store::ApplyCloudAlternatePublish(root, record.Plan);
  if (!idea.ok()) return finishFailure(409, idea.error());
  if (base::Error err = store::restoreFaultPoint("cloud-publish:local-idea-applied")) return finishFailure(400, err);
  if (base::Error err = saveCloudJournalStageProgressDetail(root, &journal, kStage, kDetail, 1, 2)) {
    return finishFailure(400, err);
  }
  if (base::Error err = store::Init(root)) return finishFailure(400, err);
  if (base::Error err = store::MarkCloudSync(root, record.FinalRefs.value_or(std::vector<store::CloudRef>{}))) {
    return finishFailure(400, err);
  }
  if (base::Error err = saveCloudJournalStageProgressDetail(root, &journal, kStage, kDetail, 2, 2)) {
    return finishFailure(400, err);
  }
  markActiveCloudSyncFinishing(root);
  if (base::Error err = store::ClearCloudSyncJournal(root)) return finishFailure(400, err);
  record.Completed = true;
  if (base::Error err = store::SaveCloudAlternatePublication(root, record)) return finishFailure(400, err);
  std::vector<std::string> checkpointIDs;
  for (const store::CloudCheckpoint& checkpoint : record.Plan->Checkpoints) checkpointIDs.push_back(checkpoint.ID);
  if (base::Error err = store::ConfirmCloudCheckpoints(root, record.ProjectID, pelmoAppOrigin(), checkpointIDs)) {
    std::fprintf(stderr, "cloud storage confirmation deferred (local files retained): %s\n", err.message().c_str());
  }
  base::Result<std::optional<store::CloudRemote>> remote = store::LoadCloudRemote(root);
  if (!remote.ok()) return finishFailure(400, remote.error());
  if (summary.ID.empty()) {
    summary.ID = record.ProjectID;
    summary.Refs = record.FinalRefs.value_or(std::vector<store::CloudRef>{});
  }
  cloudOperationOutcome outcome;
  outcome.reply = publishedReply(summary, *remote, *idea, record, uploadedObjects);
  return outcome;
}

cloudAlternateRecovery recoverCloudAlternate(const store::Context& ctx, const std::string& root,
                                             const std::string& name, const store::CloudRemote& remote) {
  base::Result<std::optional<store::CloudAlternatePublication>> loaded = store::LoadCloudAlternatePublication(root);
  if (!loaded.ok()) return handled(failWith(400, loaded.error()));
  if (!loaded->has_value()) return {};
  store::CloudAlternatePublication record = **loaded;
  const store::CloudAlternatePublishPlan& plan = *record.Plan;

  if (record.ProjectID != remote.ProjectID || (!remote.LineageID.empty() && plan.LineageID != remote.LineageID)) {
    if (record.Completed) return {};
    return handled(recoveryConflict("Reconnect the original cloud project, then retry the alternate upload."));
  }
  if (!store::SameIdeaName(name, plan.NewIdea.Name)) {
    if (record.Completed) return {};
    return handled(recoveryConflict("Finish the interrupted alternate upload first. Try syncing again."));
  }
  std::optional<store::Idea> completedIdea;
  if (record.Completed) {
    base::Result<std::optional<store::Idea>> applied = store::CompletedCloudAlternateIdea(root, plan);
    if (!applied.ok()) return handled(failWith(400, applied.error()));
    if (!applied->has_value()) return {};
    completedIdea = **applied;
  }
  if (base::Result<accountStatusResponse> account = requireCloudAccount(ctx); !account.ok()) {
    return handled(failWith(cloudAccountFailureStatus(account.error()), account.error()));
  }
  base::Result<pluginCloudResponse> status = cloudAlternateStatus(ctx, record);
  if (!status.ok()) return handled(failWith(502, status.error(), cloudServiceRefusalOf(status.error())));
  store::CloudProjectSummary summary = status->Project.summary();
  if (!status->RemoteRefs.empty()) summary.Refs = status->RemoteRefs;
  if (!summary.LineageID.empty() && summary.LineageID != plan.LineageID) {
    return handled(recoveryConflict("Check the connected cloud project before retrying."));
  }
  const std::string remoteHead = cloudAlternateRemoteHead(*status, plan);
  if (!cloudTookPublication(record, remoteHead, status->Checkpoints)) {
    // The cloud never completed it: without a ref of the new idea the call goes on as a new
    // publication; with another computer's idea of the name there, the record goes and the
    // producer is told to choose another name. Nothing was applied here either way.
    if (remoteHead.empty()) {
      if (base::Error err = store::ClearCloudAlternatePublication(root)) return handled(failWith(400, err));
      return {};
    }
    if (base::Error err = releaseCloudAlternate(root, record)) return handled(failWith(400, err));
    return handled(nameTaken());
  }
  // The cloud holds the publication, whatever became of its ref since (moved on by a computer
  // that pulled it, or removed online): this computer finishes its side from the plan.
  if (record.Completed) {
    cloudOperationOutcome outcome;
    store::CloudProjectSummary held = summaryOrRecord(status->Project, record);
    if (!status->RemoteRefs.empty()) held.Refs = status->RemoteRefs;
    outcome.reply = publishedReply(held, remote, *completedIdea, record, 0);
    return handled(std::move(outcome));
  }
  record.Published = true;
  if (base::Error err = store::SaveCloudAlternatePublication(root, record)) return handled(finishFailure(400, err));
  return handled(finishCloudAlternatePublication(root, record, summary, 0));
}

}  // namespace tamsel
