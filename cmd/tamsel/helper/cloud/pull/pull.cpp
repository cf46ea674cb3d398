#include "cmd/tamsel/helper/cloud/pull/pull.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>

#include "cmd/tamsel/cloud/cloud_api.h"
#include "cmd/tamsel/cloud/cloud_download.h"
#include "cmd/tamsel/cloud/cloud_progress.h"
#include "cmd/tamsel/helper/cloud/pull/pull_failure.h"
#include "cmd/tamsel/helper/cloud/pull/pull_plan.h"
#include "cmd/tamsel/helper/cloud/shared/action.h"
#include "cmd/tamsel/helper/cloud/shared/active.h"
#include "cmd/tamsel/helper/cloud/shared/fetch.h"
#include "cmd/tamsel/helper/cloud/shared/history.h"
#include "cmd/tamsel/helper/cloud/shared/local_index.h"
#include "cmd/tamsel/helper/cloud/shared/outcome.h"
#include "cmd/tamsel/helper/cloud/shared/project_summary.h"
#include "cmd/tamsel/helper/cloud/state/interrupted_pull.h"
#include "cmd/tamsel/helper/cloud/state/pending_alternate.h"
#include "cmd/tamsel/helper/cloud/state/reply_state.h"
#include "cmd/tamsel/helper/http/reply_helpers.h"
#include "cmd/tamsel/platform/opener.h"
#include "cmd/tamsel/project/detection.h"
#include "cmd/tamsel/project/folder_checks.h"
#include "cmd/tamsel/project/handoff.h"
#include "cmd/tamsel/project/open_document.h"
#include "internal/base/clock.h"
#include "internal/base/path_text.h"
#include "internal/base/unicode.h"
#include "internal/store/cloud_compare.h"
#include "internal/store/cloud/cloud_ancestry.h"
#include "internal/store/cloud/cloud_lookup.h"
#include "internal/store/cloud/cloud_pull_backup.h"
#include "internal/store/cloud/cloud_refs.h"
#include "internal/store/cloud/cloud_storage.h"
#include "internal/store/cloud/cloud_storage_upkeep.h"
#include "internal/store/cloud/cloud_transfer_lock.h"
#include "internal/store/fs/durable.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/ideas/ideas.h"
#include "internal/store/ideas/project_handle.h"
#include "internal/store/records/config.h"
#include "internal/store/records/refs.h"
#include "internal/store/init.h"
#include "internal/store/fs/store_folders.h"
#include "internal/store/restore/daw_conversion.h"
#include "internal/store/restore/fault_points.h"
#include "internal/store/restore/left_out_items.h"
#include "internal/store/restore/planned_folder.h"
#include "internal/store/restore/ready_copies.h"
#include "internal/store/status.h"
#include "internal/store/records/current_idea.h"

namespace tamsel {

using base::json::field;

namespace {

constexpr const char* kNothingNew = "Nothing new in Pelmo. Your local snapshots are ahead.";
// Nothing new, and nothing ahead either: the folder holds what the cloud holds.
constexpr const char* kUpToDate = "Nothing new in Pelmo. This project folder has the cloud's latest snapshots.";
constexpr const char* kPulled = "Pulled cloud snapshots.";
// The cloud brought other ideas or moved them on, and this folder's own line is ahead of it.
constexpr const char* kPulledLocalAhead =
    "Pulled cloud snapshots. This project folder keeps its own newer snapshots: sync to publish them.";
// The folder's own idea moved in the cloud, and this pull did not write its files here.
constexpr const char* kPulledFolderKept =
    "Pulled cloud snapshots. This project folder keeps its files until you get the latest here.";
constexpr const char* kFinishedInterrupted =
    "Finished the pull from Pelmo that was interrupted. This project folder now has the cloud's latest snapshots.";

// The pull's sentence in the state status gives right after it: whether this folder still has
// snapshots to sync is said as status says it.
std::string pullSentence(const std::string& own, const cloudStatusResponse& after) {
  const bool localAhead = after.state == "local_ahead" || after.state == "first_push";
  const bool upToDate = after.state == "synced";
  if (own == kNothingNew || own == kUpToDate) {
    if (localAhead) return kNothingNew;
    return upToDate ? kUpToDate : after.message;
  }
  if (own == kPulled || own == kPulledLocalAhead) {
    if (localAhead) return kPulledLocalAhead;
    return upToDate ? std::string(kPulled) : sentenceWithStatus(kPulled, after);
  }
  if (own == kPulledFolderKept && (after.state == "remote_newer" || after.state == "remote_has_history")) return own;
  return sentenceWithStatus(own, after);
}

std::atomic<int64_t> openDelayMs{kOpenProjectDelay.count()};
// How long a cancel waits for the pull to stop.
constexpr std::chrono::seconds kCancelWait{30};

std::string trimmed(const std::string& text) { return std::string(base::trimSpace(text)); }

struct cloudPullRequest {
  std::string projectRoot;
  cloudPullOptions options;
};
base::Error readJSON(const base::json::Value& v, cloudPullRequest& out) {
  base::json::ObjectReader r(v, "cloudPullRequest");
  r.field("projectRoot", out.projectRoot).field("destination", out.options.destination);
  r.field("checkpointId", out.options.checkpointID).field("downloadMedia", out.options.downloadMedia);
  r.field("openAfterPull", out.options.openAfterPull);
  r.field("allowUncheckpointedChanges", out.options.allowUncheckpointedChanges);
  return r.error();
}

cloudOperationOutcome pullCancelled(const std::string& root) {
  (void)store::ClearCloudSyncJournal(root);
  cloudOperationOutcome outcome;
  outcome.reply.ok = false;
  outcome.reply.state = "pull_cancelled";
  outcome.reply.message = "Pull canceled. This project folder was not changed.";
  return outcome;
}

std::string marshalText(const auto& record) {
  base::Result<std::string> text = base::json::marshal(record);
  return text.ok() ? *text : std::string();
}

std::string absolutePath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path out = std::filesystem::absolute(path, ec);
  return ec ? std::string() : out.lexically_normal().string();
}

// Where the checkpoint a pull would write lies on the folder's own line: at its head, behind it
// (an earlier snapshot of the folder's current idea), or elsewhere (newer, another line, unknown).
enum class placeOnFolderLine { elsewhere, head, behind };
placeOnFolderLine placeOfCheckpoint(const std::string& root, const std::string& folder,
                                    const std::string& checkpoint) {
  if (checkpoint.empty()) return placeOnFolderLine::elsewhere;
  if (store::Init(root)) return placeOnFolderLine::elsewhere;
  base::Result<store::Idea> current = store::CurrentIdea(root);
  if (!current.ok() || current->HeadID.empty()) return placeOnFolderLine::elsewhere;
  if (current->HeadID == checkpoint) return placeOnFolderLine::head;
  return !folder.empty() && store::isAncestorWithCloud(folder, checkpoint, current->HeadID, {})
             ? placeOnFolderLine::behind
             : placeOnFolderLine::elsewhere;
}

// The state one pull carries from step to step: what it learns of the cloud and the folder, and
// what it decides.
struct pullRun {
  const store::Context& ctx;
  std::string root;
  std::string folder;             // root made absolute, once for the whole pull
  cloudPullOptions options;
  store::CloudSyncJournal journal;
  bool keeper = false;            // the downloads ran under a progress keeper
  bool changingFolder = false;    // past the last point where a cancel stops the pull
  bool toDestination = false;     // the checkpoint goes into another folder
  store::CloudRemote remote;      // the folder's link
  store::CloudProjectSummary summary;
  std::vector<store::CloudCheckpoint> checkpoints;  // the cloud's, behind heads this folder lacks
  std::optional<cloudPullHistory> walked;
  std::optional<store::PlannedFolder> planned;      // the folder's items when it was judged
  store::CloudLinkSafety verdict;
  std::vector<store::CloudRef> targetRefs;          // the refs the folder ends with
  store::CloudRef openRef;                          // the idea opened
  std::string target;                               // the checkpoint written
  placeOnFolderLine place = placeOnFolderLine::elsewhere;
  bool withMedia = false;                           // the target's files come down
  std::vector<std::string> pulledIDs;
  std::vector<pluginCloudUpload> downloads;
  int64_t downloaded = 0;
  std::string state;
  std::string message;
  bool materialise = false;
  std::string openedRoot;                           // the folder the DAW opens, once written
  std::string setPath;
  std::string overwritten;                          // where "Overwrite here" put the unsaved work
  std::string keptAside;                            // the DAW's own files that could not stay in place
  abletonProjectHandoff handoff;
  bool handoffWritten = false;
  // A checkpoint rebuilt for the other DAW: from which, for which, and what did not come across.
  daw::Kind convertedFrom;
  daw::Kind convertedFor;
  std::vector<std::string> notConverted;
  // Of a folder of several songs, the one opened (the song saved last) and how many the folder holds.
  std::string openedSong;
  size_t songs = 0;
};

// The pull's sentence on a conversion: that it happened, and what stayed behind.
void tellConversion(pullRun& run, bool opening, std::vector<std::string>& warnings) {
  if (run.convertedFor.empty()) return;
  run.message = std::string(opening ? "Opening pulled" : "Pulled") + " cloud project, converted from " +
                dawDisplayName(run.convertedFrom) + " for " + dawDisplayName(run.convertedFor) + ".";
  if (run.songs > 1 && !run.openedSong.empty()) {
    run.message += " " + run.openedSong + " is the song saved last; the other " + std::to_string(run.songs - 1) +
                   (run.songs == 2 ? " is" : " are") + " beside it.";
  }
  if (run.notConverted.empty()) return;
  std::string left = "Not converted: ";
  for (size_t i = 0; i < run.notConverted.size(); ++i) left += (i == 0 ? "" : "; ") + run.notConverted[i];
  warnings.push_back(left + ".");
}

base::Error saveStage(pullRun& run, const char* stage, const char* detail, int64_t completed, int64_t total) {
  return saveCloudJournalStageProgressDetail(run.root, &run.journal, stage, detail, completed, total);
}

// The cloud project as the plan reply describes it, or as the link remembers it.
store::CloudProjectSummary pullSummary(const pluginCloudResponse& plan, const store::CloudRemote& link) {
  store::CloudProjectSummary summary = plan.Project.summary();
  if (summary.ID.empty()) {
    summary = summaryFromLink(link);
    summary.Refs = plan.RemoteRefs;
  }
  if (summary.ProjectURL.empty()) {
    pluginCloudProject project;
    project.ID = summary.ID;
    project.OwnerUsername = summary.OwnerUsername;
    project.Slug = summary.Slug;
    project.Name = summary.Name;
    project.Visibility = summary.Visibility;
    project.LineageID = summary.LineageID;
    summary.ProjectURL = cloudProjectURL(project);
  }
  if (!plan.Refs.empty()) {
    summary.Refs = plan.Refs;
  } else if (!plan.RemoteRefs.empty()) {
    summary.Refs = plan.RemoteRefs;
  }
  summary.Refs = store::UsableCloudRefs(summary.Refs);
  return summary;
}

cloudOperationOutcome refusal(int status, const std::string& state, const store::CloudLinkSafety& verdict,
                              const store::CloudProjectSummary& summary) {
  cloudOperationOutcome outcome;
  outcome.status = status;
  outcome.reply.ok = false;
  outcome.reply.state = state;
  outcome.reply.message = verdict.Message;
  outcome.reply.warning = verdict.Warning;
  outcome.reply.recommendedAction = verdict.RecommendedAction;
  outcome.reply.projectJSON = marshalText(summary);
  outcome.reply.linkSafetyJSON = marshalText(verdict);
  return outcome;
}

// Whether a pull that brings no new refs must still write the checkpoint: the folder's project
// is of another DAW than the checkpoint, and no current converted copy exists.
bool needsRebuildForDAW(const std::string& root, const std::string& target, const store::CloudRef& openRef) {
  if (target.empty()) return false;
  detectedProject detected;
  if (!inspectSupportedProjectRoot(root, detected) || detected.DAW.empty()) return false;
  base::Result<store::Commit> commit = store::ResolveCommit(root, target);
  if (!commit.ok() || commit->SourceDAW == detected.DAW) return false;
  return !store::ConvertedCheckoutCurrent(root, openRef.Name, commit->ID, detected.DAW);
}

std::string backupWarning(const std::vector<store::CloudPullBackup>& backups) {
  std::string out;
  for (const store::CloudPullBackup& backup : backups) {
    if (!out.empty()) out += " ";
    out += "Your local snapshots that were not in the cloud are kept in the idea \"" + backup.name + "\".";
  }
  return out;
}

// Said after a sentence that names a folder in the store: how to see it.
std::string hiddenFolderSentence() {
  return std::string("That folder is inside the hidden .tamsel folder; ") + platform::showHiddenFolderHint();
}

// Where the files the pull replaced went, for a producer who chose to overwrite unsaved work.
std::string overwrittenWarning(const std::string& backupFolder) {
  return "Your unsaved changes are not lost: the files this project folder held before the pull are in \"" +
         backupFolder + "\". " + hiddenFolderSentence();
}

constexpr const char* kMaterializing = kCloudPullMaterializing;
constexpr const char* kCompleting = kCloudPullCompleting;

// A failure before the folder is touched: the journal goes with it, so status reports no
// interrupted pull.
cloudOperationOutcome dropJournal(const pullRun& run, cloudOperationOutcome outcome) {
  (void)store::ClearCloudSyncJournal(run.root);
  return outcome;
}

// What refuses the pull before it takes anything: a system folder as destination, or a
// publication as alternate that is still to finish.
std::optional<cloudOperationOutcome> refuseBeforeStart(const pullRun& run) {
  if (!trimmed(run.options.destination).empty()) {
    if (base::Error err = refuseSystemFolder(trimmed(run.options.destination), false)) return failWith(400, err);
  }
  if (base::Result<bool> pending = pendingCloudAlternate(run.root); !pending.ok()) {
    return failWith(400, pending.error());
  } else if (*pending) {
    // A refusal in the state status gives meanwhile, so the window offers the sync that finishes it.
    cloudOperationOutcome outcome;
    outcome.status = 409;
    outcome.reply.ok = false;
    outcome.reply.state = "sync_incomplete";
    outcome.reply.message = "Finish the interrupted alternate upload first. Try syncing again.";
    return outcome;
  }
  return std::nullopt;
}

std::optional<cloudOperationOutcome> readLink(pullRun& run) {
  if (run.options.writtenLink) {
    run.remote = *run.options.writtenLink;
    return std::nullopt;
  }
  base::Result<std::optional<store::CloudRemote>> link = store::LoadCloudRemote(run.root);
  if (!link.ok()) return failWith(400, link.error());
  if (!link->has_value()) return failWith(400, base::Error::New("create or connect a cloud project before pulling"));
  run.remote = **link;
  return std::nullopt;
}

void beginPullJournal(pullRun& run) {
  run.journal.ID = "pull-" + cloudJournalStamp();
  run.journal.ProjectID = run.remote.ProjectID;
  run.journal.Stage = "planning";
  run.journal.Direction = "download";
  run.journal.PlanAttempt = 1;
}

// The account, then the cloud's plan of the pull: its refs, and its history or the first page of it.
std::optional<cloudOperationOutcome> askCloudForPlan(pullRun& run, pluginCloudResponse& plan) {
  if (base::Error err = saveStage(run, "planning", "Checking cloud connection", 1, 6)) return failWith(400, err);
  if (!run.options.checkedAccount) {
    if (base::Result<accountStatusResponse> account = requireCloudAccount(run.ctx); !account.ok()) {
      return dropJournal(run, failWith(cloudAccountFailureStatus(account.error()), account.error()));
    }
  }
  if (base::Error err = saveStage(run, "planning", "Checking cloud snapshots", 2, 6)) return failWith(400, err);
  const std::string request = cloudActionRequest("planPull", [&](base::json::Writer& w) {
    field(w, "projectId", run.remote.ProjectID);
    field(w, "regionHint", cloudRegionHint());
    field(w, "historyProtocolVersion", int64_t{1});
    field(w, "stopIds", uniqueCloudIDs(localHeldHeads(run.root), kCloudAncestryPageIDs));
  });
  if (cloudActionResult sent = sendCloudAction(run.ctx, request, &plan)) {
    return dropJournal(run, failWith(502, sent.error));
  }
  if (base::Error err = saveStage(run, "planning", "Reading cloud history", 3, 6)) return failWith(400, err);
  return std::nullopt;
}

// The cloud project and the checkpoints behind its heads that this folder lacks, walked page by
// page when the plan does not list them.
std::optional<cloudOperationOutcome> readCloudHistory(pullRun& run, const pluginCloudResponse& plan) {
  run.summary = pullSummary(plan, run.remote);
  run.checkpoints = plan.Checkpoints;
  if (plan.HistoryProtocolVersion > 0 && !plan.CheckpointsListed) {
    if (plan.Ancestry) cacheCloudCheckpoints(run.remote.ProjectID, plan.Ancestry->Checkpoints);
    cloudCommitPlans plans;
    for (const pluginCloudUpload& entry : plan.CommitDownloads) plans[entry.ID] = entry;
    base::Result<cloudPullHistory> history = walkCloudPullHistory(run.ctx, run.root, run.remote.ProjectID,
                                                                  cloudRefHeads(run.summary.Refs), std::move(plans));
    if (!history.ok()) return dropJournal(run, failWith(502, history.error()));
    run.walked = std::move(*history);
    run.checkpoints = run.walked->remote;
  }
  return std::nullopt;
}

// Whether updating this folder is safe: the verdict, and the refusals a pull answers with.
std::optional<cloudOperationOutcome> judgeFolder(pullRun& run) {
  const cloudPullOptions& options = run.options;
  // What the folder holds when the pull judges it: a rewrite of it later stops, putting the
  // folder back as it was, when a file in it appeared or changed since (a recording, a save).
  if (!run.toDestination && !options.intoNewFolder) {
    base::Result<store::PlannedFolder> listed = store::PlanFolderItems(run.root);
    if (!listed.ok()) return dropJournal(run, failWith(400, listed.error()));
    run.planned = std::move(*listed);
  }
  base::Result<store::CloudLinkSafety> verdict = store::CompareCloudPull(run.root, run.summary, run.checkpoints);
  if (!verdict.ok()) return dropJournal(run, failWith(400, verdict.error()));
  run.verdict = std::move(*verdict);
  const std::string& status = run.verdict.Status;
  bool goOn = false;
  if (status == "uncheckpointed_changes") {
    goOn = options.allowUncheckpointedChanges || run.toDestination || (options.downloadMedia && !options.openAfterPull);
    if (goOn && !run.summary.LineageID.empty() && run.summary.LineageID != run.verdict.LocalLineageID) {
      store::CloudLinkSafety incompatible = run.verdict;
      incompatible.Message = "Remote project needs review.";
      incompatible.Warning = "This local DAW project does not appear to match that cloud project.";
      incompatible.RecommendedAction = "open_cloud_folder";
      cloudOperationOutcome outcome = refusal(409, "incompatible", incompatible, run.summary);
      outcome.reply.linkSafetyJSON = marshalText(run.verdict);
      return dropJournal(run, std::move(outcome));
    }
  } else if (status == "diverged") {
    goOn = options.openAfterPull;
  } else {
    goOn = status == "safe" || status == "cloud_empty" || status == "local_ahead" || status == "remote_newer" ||
           status == "remote_has_history";
  }
  if (!goOn) return dropJournal(run, refusal(409, status, run.verdict, run.summary));
  return std::nullopt;
}

// The refs the folder ends with, kept in the journal, and the cloud's lineage taken.
std::optional<cloudOperationOutcome> takeTargetRefs(pullRun& run) {
  base::Result<std::vector<store::CloudRef>> targetRefs =
      store::CloudPullTargetRefs(run.root, run.summary.Refs, run.checkpoints);
  if (!targetRefs.ok()) return dropJournal(run, failWith(400, targetRefs.error()));
  run.targetRefs = std::move(*targetRefs);
  run.journal.TargetRefs = run.targetRefs;
  run.journal.ExpectedRefs = run.summary.Refs;
  if (base::Error err = saveStage(run, "planning", "Preparing local restore", 4, 6)) return failWith(400, err);
  // An open wrote the lineage into the new folder's store and link just before: kept, not read back.
  const bool lineageWritten = run.options.writtenLink && run.options.writtenLink->LineageID == run.summary.LineageID;
  if (!run.summary.LineageID.empty() && !lineageWritten) {
    if (base::Error err = store::Init(run.root)) return dropJournal(run, failWith(400, err));
    if (base::Error err = store::SetProjectLineageID(run.root, run.summary.LineageID)) {
      return dropJournal(run, failWith(400, err));
    }
    // The link follows: a link naming another lineage than the folder's defers every later
    // confirmation of the cloud's storage.
    if (base::Error err = store::MarkCloudLineage(run.root, run.summary.LineageID)) {
      return dropJournal(run, failWith(400, err));
    }
  }
  return std::nullopt;
}

// The idea to open and its checkpoint, whether its files come down, and what counts as pulled.
void chooseTarget(pullRun& run) {
  const cloudPullOptions& options = run.options;
  run.openRef = selectCloudPullOpenRef(run.root, run.summary.Refs);
  run.target = trimmed(options.checkpointID);
  if (run.target.empty()) run.target = run.openRef.HeadID;
  // A pull never writes an earlier snapshot of the folder's own line over it: its refs stay
  // ahead, so the files it dropped would read as the producer's removals, and a save would
  // record them. The other ideas and refs still arrive; the folder's files stay as they are.
  run.place = run.toDestination ? placeOnFolderLine::elsewhere : placeOfCheckpoint(run.root, run.folder, run.target);
  const bool folderAhead = run.place == placeOnFolderLine::behind;
  run.withMedia = !run.target.empty() &&
                  (options.downloadMedia || (options.openAfterPull && !folderAhead) || run.toDestination);
  if (run.walked) {
    run.pulledIDs = run.walked->reachable;
  } else {
    for (const store::CloudCheckpoint& checkpoint : run.checkpoints) run.pulledIDs.push_back(checkpoint.ID);
  }
}

// What to download: the checkpoint records (fetched here) and manifests, then the target's files
// when they come down; without new refs or files, only what the folder lacks.
std::optional<cloudOperationOutcome> planDownloads(pullRun& run, const pluginCloudResponse& plan) {
  if (run.walked) {
    cloudPullMetadata metadata = planCloudPullMetadata(run.ctx, run.root, run.remote.ProjectID, *run.walked);
    run.downloaded = metadata.downloaded;
    if (metadata.error) return dropJournal(run, failWith(502, metadata.error));
    run.downloads = std::move(metadata.manifestPlans);
  } else {
    run.downloads = plan.DownloadObjects;
  }
  const auto isBlob = [](const pluginCloudUpload& entry) { return entry.Kind == "blob"; };
  if (!run.withMedia) {
    std::erase_if(run.downloads, isBlob);
  } else if (std::none_of(run.downloads.begin(), run.downloads.end(), isBlob)) {
    base::Result<std::vector<pluginCloudUpload>> files =
        planCloudDownloadObjects(run.ctx, run.remote.ProjectID, {run.target}, true);
    if (!files.ok()) return dropJournal(run, failWith(502, files.error()));
    run.downloads.insert(run.downloads.end(), files->begin(), files->end());
    run.downloads = uniqueCloudPlans(run.downloads);
  }
  if (run.targetRefs.empty() && !run.withMedia) {
    std::erase_if(run.downloads, [&](const pluginCloudUpload& entry) {
      return store::CloudObjectExists(run.root, store::CloudObject{entry.ID, entry.Kind, entry.Size, "", ""});
    });
  } else if (run.withMedia) {
    // The files of a checkpoint whose objects an earlier, finished pull or sync stored here stay
    // as they are: the download would only find each present and check it again.
    std::vector<store::CloudObject> blobs;
    for (const pluginCloudUpload& entry : run.downloads) {
      if (isBlob(entry)) blobs.push_back(store::CloudObject{entry.ID, entry.Kind, entry.Size, "", ""});
    }
    const std::set<std::string> held = store::CloudConfirmedLibraryBlobs(run.root, blobs);
    std::erase_if(run.downloads, [&](const pluginCloudUpload& entry) { return isBlob(entry) && held.contains(entry.ID); });
  }
  if (base::Error err = saveStage(run, "planning", "Preparing file downloads", 5, 6)) return failWith(400, err);
  return std::nullopt;
}

// A new folder's checkpoint is copied into place while its objects arrive (the copies live in
// the folder's store, which goes with the folder when the open fails).
std::unique_ptr<store::ReadyCopyWriter> startReadyCopies(const pullRun& run) {
  if (!run.options.intoNewFolder || !run.options.openAfterPull || run.toDestination || !run.withMedia) return nullptr;
  base::Result<store::Commit> commit = store::ResolveCommit(run.root, run.target);
  if (!commit.ok()) return nullptr;
  base::Result<std::unique_ptr<store::ReadyCopyWriter>> started = store::ReadyCopyWriter::Start(run.root, *commit);
  return started.ok() ? std::move(*started) : nullptr;
}

// The planned objects, under a progress keeper whose journal the pull goes on with.
std::optional<cloudOperationOutcome> downloadPlanned(pullRun& run, store::ReadyCopyWriter* readyCopies) {
  if (run.downloads.empty()) return std::nullopt;
  if (base::Error err = saveStage(run, "planning", "Starting file downloads", 6, 6)) return failWith(400, err);
  auto keeper =
      std::make_unique<cloudTransferProgress>(run.root, run.journal, "download", "downloading", run.downloads);
  CloudDownloadOptions downloadOptions;
  keeper->attach(downloadOptions);
  if (readyCopies) {
    downloadOptions.onComplete = [counted = std::move(downloadOptions.onComplete), ready = readyCopies](
                                     const pluginCloudUpload& object, bool skipped) {
      counted(object, skipped);
      if (object.Kind == "blob") ready->objectArrived(object.ID);
    };
  }
  downloadOptions.refresh = cloudDownloadRefresh(run.remote.ProjectID);
  CloudDownloadResult result = downloadCloudObjectsToDestination(run.ctx, run.root, run.downloads, downloadOptions);
  run.downloaded += result.downloaded;
  keeper->save(true);
  run.journal = keeper->snapshotJournal();
  keeper.reset();
  run.keeper = true;
  if (result.error) return failWith(502, result.error);
  return std::nullopt;
}

// The reply's state and message, and whether the checkpoint is written.
void decideAnswer(pullRun& run, bool finishedEarlier) {
  const std::string& status = run.verdict.Status;
  const bool hasTargetRefs = !run.targetRefs.empty();
  // The opened idea's own ref moves too (or its files are not all here yet): the folder takes it.
  const bool openRefMoves = std::any_of(run.targetRefs.begin(), run.targetRefs.end(),
                                        [&](const store::CloudRef& ref) { return ref.Name == run.openRef.Name; });
  if (status == "cloud_empty") {
    run.state = "cloud_empty";
    run.message = run.verdict.Message;
    run.materialise = hasTargetRefs;
  } else if (run.place == placeOnFolderLine::behind) {
    run.state = "local_ahead";
    run.message = hasTargetRefs || run.downloaded > 0 ? kPulledLocalAhead : kNothingNew;
  } else if (run.options.openAfterPull &&
             (!hasTargetRefs || (run.place == placeOnFolderLine::head && !openRefMoves))) {
    // The folder already holds the checkpoint: it is written again only to rebuild it for this DAW.
    run.materialise = needsRebuildForDAW(run.root, run.target, run.openRef);
    run.state = run.materialise || hasTargetRefs ? "pulled" : "local_ahead";
    run.message = run.materialise ? "Rebuilding pulled project for this DAW." : hasTargetRefs ? kPulled : kNothingNew;
  } else {
    if (run.downloaded > 0 || (status != "local_ahead" && hasTargetRefs)) {
      run.state = "pulled";
      run.message = kPulled;
    } else {
      run.state = "local_ahead";
      run.message = kNothingNew;
    }
    run.materialise = hasTargetRefs;
  }
  if (run.message == kNothingNew && status != "local_ahead") run.message = kUpToDate;
  if (finishedEarlier && (run.message == kNothingNew || run.message == kUpToDate)) run.message = kFinishedInterrupted;
}

// Opening the cloud latest in another folder leaves this folder's diverged lines of work as they
// are (its files still hold them): only refs that move forward here are taken, and the journal
// names those, so a pull finished after an interruption takes no others.
std::optional<cloudOperationOutcome> keepForwardRefsOnly(pullRun& run) {
  if (!run.toDestination || run.targetRefs.empty()) return std::nullopt;
  base::Result<std::vector<store::CloudRef>> forward = store::CloudRefsMovingForward(run.root, run.targetRefs);
  if (!forward.ok()) return failWith(400, forward.error());
  run.journal.TargetRefs = std::move(*forward);
  return std::nullopt;
}

// A pull that does not write the checkpoint into this folder leaves the folder's own idea where
// its files are. Moved without them, its head would name files the folder lacks: status would
// list the cloud's take as removed, and the next save and sync would publish that removal.
base::Error holdFolderLine(pullRun& run, bool writesFolder) {
  if (writesFolder || run.journal.TargetRefs.empty()) return {};
  if (base::Error err = store::Init(run.root)) return err;
  base::Result<store::Idea> current = store::CurrentIdea(run.root);
  if (!current.ok()) return current.error();
  const size_t held = std::erase_if(run.journal.TargetRefs,
                                    [&](const store::CloudRef& ref) { return ref.Name == current->ID; });
  if (held > 0 && run.state != "cloud_empty") run.message = kPulledFolderKept;
  return {};
}

// Writes the checkpoint (into this folder, or another one) and the handoff that tells the
// plug-in where the DAW is to open it.
std::optional<cloudOperationOutcome> materializeAndHandOff(pullRun& run,
                                                           std::unique_ptr<store::ReadyCopyWriter>& readyCopies) {
  const std::string& root = run.root;
  if (base::Error err = saveStage(run, kMaterializing, "Opening cloud project", 0, 4)) return failWith(400, err);
  detectedProject detected;
  const std::string targetDAW = inspectSupportedProjectRoot(root, detected) ? detected.DAW : std::string();
  if (run.target.empty()) return failWith(400, base::Error::New("cloud project has no snapshot to open"));
  base::Result<store::Commit> commit = store::ResolveCommit(root, run.target);
  if (!commit.ok()) return failWith(400, commit.error());
  if (!run.toDestination) {
    run.journal.CheckpointIDs = {commit->ID};
    if (base::Error err = saveStage(run, kMaterializing, "Opening cloud project", 1, 4)) return failWith(400, err);
    if (base::Error err = store::restoreFaultPoint("cloud-pull:journal-materializing")) return failWith(400, err);
  }
  if (base::Error err = store::Init(root)) return failWith(400, err);
  base::Result<store::CheckoutMaterialization> written =
      run.toDestination
          ? store::ExportCloudCheckoutForDAW(root, run.target, trimmed(run.options.destination), run.openRef.Name,
                                             targetDAW)
          : store::ApplyCloudCheckoutInPlaceForDAW(root, run.target, run.openRef.Name, targetDAW,
                                                   readyCopies ? &readyCopies->finish() : nullptr,
                                                   run.planned ? &*run.planned : nullptr);
  readyCopies.reset();
  if (!written.ok() && written.error().is(store::kFolderChangedSincePlan)) {
    // The folder is as the producer left it and no ref moved: nothing is left to finish.
    (void)store::ClearCloudSyncJournal(root);
    return failWith(409, base::Error::Wrap("Pelmo stopped the pull and left this project folder as it was. " +
                                               written.error().message() +
                                               " Let your DAW finish saving, save a snapshot, then pull again.",
                                           written.error()));
  }
  if (!written.ok()) return failWith(400, written.error());
  if (run.verdict.Status == "uncheckpointed_changes" && !run.toDestination && !written->BackupPath.empty()) {
    run.overwritten = written->BackupPath;
  }
  run.keptAside = store::keptAsideNotice(written->BackupPath, written->KeptAside);
  run.openedRoot = run.toDestination ? absolutePath(trimmed(run.options.destination)) : run.folder;
  if (run.openedRoot.empty()) return failWith(400, base::Error::New("could not resolve the opened project folder"));
  run.setPath = written->DocumentPath;
  if (written->Converted) {
    run.convertedFrom = commit->SourceDAW;
    run.convertedFor = targetDAW;
    run.notConverted = written->NotConverted;
    for (const store::ProjectDocumentEntry& doc : commit->ProjectDocuments) run.songs += doc.DAW == commit->SourceDAW;
    run.openedSong = base::baseName(written->DocumentPath);
  }
  if (base::Error err = store::restoreFaultPoint("cloud-pull:restored")) return failWith(400, err);
  if (base::Error err = saveStage(run, kMaterializing, "Opening cloud project", 2, 4)) return failWith(400, err);
  if (run.setPath.empty()) {
    base::Result<std::string> document =
        defaultProjectDocumentPathForDAW(run.openedRoot, targetDAW.empty() ? commit->SourceDAW : targetDAW);
    if (!document.ok()) return failWith(400, document.error());
    run.setPath = *document;
  }
  run.handoff = abletonProjectHandoff{root, run.openedRoot, run.setPath, run.openRef.Name,
                                      base::formatRFC3339Nano(base::systemClock().now())};
  if (base::Error err = writeAbletonProjectHandoff(run.handoff)) {
    return failWith(400, base::Error::Wrap("prepare project handoff: " + err.message(), err));
  }
  run.handoffWritten = true;
  return std::nullopt;
}

// Moves the refs (keeping local heads the cloud's do not contain as ideas), records the finished
// pull in the link of this folder and of the opened one, and drops the journal.
std::optional<cloudOperationOutcome> completePull(pullRun& run, std::vector<store::CloudPullBackup>& backups) {
  const std::string& root = run.root;
  const char* kCompletingDetail = "Updating local cloud state";
  if (base::Error err = saveStage(run, kCompleting, kCompletingDetail, 0, 4)) return failWith(400, err);
  if (base::Error err = store::restoreFaultPoint("cloud-pull:journal-completing")) return failWith(400, err);
  if (base::Error err = finishPullRefs(root, run.journal.TargetRefs, run.summary.Refs, &backups)) {
    return failWith(400, err);
  }
  if (base::Error err = saveStage(run, kCompleting, kCompletingDetail, 2, 4)) return failWith(400, err);
  if (!run.openedRoot.empty() && !sameFilesystemPath(run.openedRoot, root)) {
    if (base::Error err = store::Init(run.openedRoot)) return failWith(400, err);
    if (!run.targetRefs.empty()) {
      if (base::Error err = store::ApplyCloudRefs(run.openedRoot, run.targetRefs)) return failWith(400, err);
    }
    if (base::Error err = store::MarkCloudSync(run.openedRoot, run.summary.Refs)) return failWith(400, err);
  }
  if (run.keeper) {
    if (base::Error err = saveStage(run, kCompleting, kCompletingDetail, 3, 4)) return failWith(400, err);
    if (base::Error err = saveStage(run, kCompleting, kCompletingDetail, 4, 4)) return failWith(400, err);
  }
  if (base::Error err = store::ClearCloudSyncJournal(root)) return failWith(400, err);
  return std::nullopt;
}

// The reply of a finished pull: where unsaved work and local heads went, and whether the DAW is
// asked to open the checkpoint after the answer (openAfterAnswer).
cloudOperationOutcome answerPull(pullRun& run, bool opening, const std::vector<store::CloudPullBackup>& backups,
                                 bool& openAfterAnswer) {
  const std::string& root = run.root;
  cloudOperationOutcome outcome;
  std::vector<std::string> warnings;
  if (!run.overwritten.empty()) warnings.push_back(overwrittenWarning(run.overwritten));
  if (!run.keptAside.empty()) warnings.push_back(run.keptAside + " " + hiddenFolderSentence());
  if (!backups.empty()) warnings.push_back(backupWarning(backups));
  // The DAW is asked last: the folder, its refs, link and journal are final whatever it does.
  // It opens a moment after the answer, which may be the window's last (the DAW closes the set
  // the window lives in), so what can be known of the opener beforehand is told now.
  openAfterAnswer = false;
  if (opening) {
    if (base::Error err = platform::systemOpener().checkDocumentOpener(run.setPath)) {
      (void)clearAbletonProjectHandoff();
      warnings.push_back("Pulled cloud snapshots, but Pelmo could not open the pulled project: " + err.message());
    } else {
      run.message = "Opening pulled cloud project.";
      openAfterAnswer = true;
    }
  }
  tellConversion(run, openAfterAnswer, warnings);
  base::Result<std::optional<store::CloudRemote>> again = store::LoadCloudRemote(root);
  if (again.ok()) outcome.reply.remote = *again;
  if (again.ok()) (void)rememberCloudLocalProject(root, *again);
  if (!run.openedRoot.empty() && !sameFilesystemPath(run.openedRoot, root)) {
    if (base::Result<std::optional<store::CloudRemote>> opened = store::LoadCloudRemote(run.openedRoot); opened.ok()) {
      (void)rememberCloudLocalProject(run.openedRoot, *opened);
    }
  }
  outcome.reply.ok = true;
  outcome.reply.state = run.state;
  outcome.reply.message = run.message;
  for (const std::string& warning : warnings) {
    outcome.reply.warning += (outcome.reply.warning.empty() ? "" : " ") + warning;
  }
  outcome.reply.projectJSON = marshalText(run.summary);
  outcome.reply.linkSafetyJSON = marshalText(run.verdict);
  outcome.reply.pulledCheckpoints = static_cast<int64_t>(run.pulledIDs.size());
  outcome.reply.downloadedObjects = run.downloaded;
  if (opening) {
    outcome.reply.targetProjectRoot = run.openedRoot;
    outcome.reply.targetSetPath = run.setPath;
  }
  return outcome;
}

// The pull, step by step; completed is set once the refs moved and the journal went.
cloudOperationOutcome runPull(pullRun& run, bool& completed) {
  if (std::optional<cloudOperationOutcome> refused = refuseBeforeStart(run)) return *refused;
  base::Result<store::CloudObjectLease> lease = store::AcquireCloudObjectLease(true);
  if (!lease.ok()) return failWith(400, lease.error());
  if (std::optional<cloudOperationOutcome> failed = readLink(run)) return *failed;
  // One transfer per store, across processes too: a status or a save elsewhere never takes this
  // pull's journal for one a crash cut off.
  base::Result<store::LockHandle> transfer = store::acquireCloudTransferLock(run.root);
  if (!transfer.ok()) return failWith(409, transfer.error());
  // However the pull ends, no download file of its own or of one killed earlier stays behind;
  // killed, the next helper's start sweeps the folder from the list of pulls under way. Only a
  // pull that failed, or found one still listed here (killed, with no helper start since), can
  // have left files anywhere in the library; one that ended well looks where it downloaded.
  base::Result<std::vector<std::string>> pending = loadPendingCloudPulls();
  const bool killedBefore =
      !pending.ok() || std::find(pending->begin(), pending->end(), run.root) != pending->end();
  (void)rememberPendingCloudPull(run.root);
  struct sweepDownloads {
    const pullRun& run;
    const bool& completed;
    bool wholeLibrary;
    ~sweepDownloads() {
      if (completed && !wholeLibrary) {
        sweepDownloadsInto(run.root, run.downloads);
      } else {
        sweepInterruptedDownloads(run.root);
      }
      (void)forgetPendingCloudPull(run.root);
    }
  } sweep{run, completed, killedBefore};
  base::Result<bool> finishedEarlier = finishInterruptedPull(run.root);
  if (!finishedEarlier.ok()) return failWith(400, finishedEarlier.error());

  beginPullJournal(run);
  run.toDestination = !trimmed(run.options.destination).empty();
  pluginCloudResponse plan;
  if (std::optional<cloudOperationOutcome> ended = askCloudForPlan(run, plan)) return *ended;
  if (std::optional<cloudOperationOutcome> ended = readCloudHistory(run, plan)) return *ended;
  if (std::optional<cloudOperationOutcome> ended = judgeFolder(run)) return *ended;
  if (std::optional<cloudOperationOutcome> ended = takeTargetRefs(run)) return *ended;
  chooseTarget(run);
  if (std::optional<cloudOperationOutcome> ended = planDownloads(run, plan)) return *ended;
  std::unique_ptr<store::ReadyCopyWriter> readyCopies = startReadyCopies(run);
  if (std::optional<cloudOperationOutcome> ended = downloadPlanned(run, readyCopies.get())) return *ended;
  confirmCloudStorage(run.root, run.remote.ProjectID, run.pulledIDs);
  decideAnswer(run, *finishedEarlier);
  if (std::optional<cloudOperationOutcome> ended = keepForwardRefsOnly(run)) return *ended;

  // Writing the checkpoint and the refs is not interrupted: a cancel from here on waits for the end.
  if (base::Error err = run.ctx.err()) return failWith(400, err);
  run.changingFolder = true;
  const bool opening = run.options.openAfterPull && run.materialise;
  if (base::Error err = holdFolderLine(run, opening && !run.toDestination)) return failWith(400, err);
  // A handoff written for a pull that then fails to finish would send the plug-in to a folder
  // whose refs never moved.
  struct handoffCleanup {
    const bool& written;
    const bool& finished;
    ~handoffCleanup() {
      if (written && !finished) (void)clearAbletonProjectHandoff();
    }
  } cleanup{run.handoffWritten, completed};
  if (opening) {
    if (std::optional<cloudOperationOutcome> ended = materializeAndHandOff(run, readyCopies)) return *ended;
  }
  std::vector<store::CloudPullBackup> backups;
  if (std::optional<cloudOperationOutcome> ended = completePull(run, backups)) return *ended;
  completed = true;

  bool openAfterAnswer = false;
  cloudOperationOutcome outcome = answerPull(run, opening, backups, openAfterAnswer);
  lease->release();
  store::compactCloudStorage(run.root);
  if (openAfterAnswer) {
    startOpeningAbletonProject(
        run.setPath, [handoff = run.handoff](const base::Error&) { withdrawAbletonProjectHandoff(handoff); }, {},
        std::chrono::milliseconds(openDelayMs.load()));
  }
  return outcome;
}

}  // namespace

store::CloudRef selectCloudPullOpenRef(const std::string& projectRoot, const std::vector<store::CloudRef>& refs) {
  std::vector<store::CloudRef> usable = store::normalizeCloudRefs(refs);
  std::erase_if(usable, [](const store::CloudRef& ref) { return ref.HeadID.empty(); });
  if (!store::Init(projectRoot)) {
    if (base::Result<store::Idea> current = store::CurrentIdea(projectRoot); current.ok()) {
      for (const store::CloudRef& ref : usable) {
        if (ref.Name == current->ID) return ref;
      }
    }
  }
  for (const store::CloudRef& ref : usable) {
    if (ref.Name == "main") return ref;
  }
  return usable.empty() ? store::CloudRef{} : usable.front();
}

namespace {

// The pull of the folder at projectRoot, resolved (absolute) as folder: empty when it could not be
// resolved, and the first step that needs it fails.
cloudOperationOutcome pullResolvedFolder(const store::Context& parent, const std::string& projectRoot,
                                         const std::string& folder, const cloudPullOptions& options) {
  base::Result<cloudOperation> operation = beginCloudPull(parent, projectRoot);
  if (!operation.ok()) return failWith(409, operation.error());
  // The steps name the folder as the operation registered it (its real path): that spelling is
  // the one held resolved for them, which is the caller's unless a link leads to the folder.
  std::optional<store::projectHandle> registered;
  if (operation->record->projectRoot != folder) {
    if (base::Result<store::projectHandle> opened = store::openProject(operation->record->projectRoot); opened.ok()) {
      registered = std::move(*opened);
    }
  }
  pullRun run{operation->context, operation->record->projectRoot, folder, options, {}};
  bool completed = false;
  cloudOperationOutcome outcome = pullFailureInProducerWords(runPull(run, completed));
  if (outcome.failure && !completed && !run.changingFolder && operation->context.err()) {
    outcome = pullCancelled(run.root);
  }
  // A pull's failure is answered as {"error"} alone: only a reply tells a state. A pull into
  // another folder tells that folder's, which the window goes on to show.
  const bool elsewhere = !run.openedRoot.empty() && !sameFilesystemPath(run.openedRoot, run.root);
  if (!outcome.failure) {
    tellStateStatusGives(operation->context, elsewhere ? run.openedRoot : run.root, outcome, pullSentence);
  }
  setActiveCloudSyncOutcome(operation->record, outcome.failure ? std::string() : outcome.reply.state);
  operation->end();
  return outcome;
}

}  // namespace

cloudOperationOutcome pullCloudProject(const store::Context& parent, const std::string& projectRoot,
                                       const cloudPullOptions& options) {
  // The folder resolved once for the whole pull: every step reaches its store and its library's
  // folders through what this read. A folder that cannot be opened fails at the first step that
  // needs it, as before.
  base::Result<store::projectHandle> folder = store::openProject(projectRoot);
  return pullResolvedFolder(parent, projectRoot, folder.ok() ? folder->folder() : std::string(), options);
}

cloudOperationOutcome pullCloudProject(const store::Context& parent, const store::projectHandle& folder,
                                       const cloudPullOptions& options) {
  return pullResolvedFolder(parent, folder.folder(), folder.folder(), options);
}

cloudOperationOutcome cancelCloudPull(const activeCloudSyncRecord& record) {
  record->cancel();
  if (!record->waitDone(kCancelWait)) {
    return failWith(409, base::Error::New(
                             "Pelmo is getting the latest from the cloud for this project. Wait for it to finish."));
  }
  const std::string ended = activeCloudSyncOutcome(record);
  cloudOperationOutcome outcome;
  outcome.reply.ok = true;
  if (ended.empty() || ended == "pull_cancelled") {
    outcome.reply.state = "pull_cancelled";
    outcome.reply.message = "Pull canceled. This project folder was not changed.";
  } else {
    outcome.reply.state = ended;
    outcome.reply.message = "Cloud pull already finished.";
  }
  base::Result<std::optional<store::CloudRemote>> remote = store::LoadCloudRemote(record->projectRoot);
  if (remote.ok()) outcome.reply.remote = *remote;
  return outcome;
}

void removeKilledPullDownloads(std::filesystem::file_time_type helperStarted) {
  if (base::Result<cloudLocalProjectIndex> index = loadCloudLocalProjectIndex(); index.ok()) {
    for (const cloudLocalProjectRecord& record : index->entries) {
      if (!record.localProjectRoot.empty()) sweepInterruptedDownloads(record.localProjectRoot, helperStarted);
    }
  }
  // The index keeps one folder a project: a pull killed in another folder of it is listed here.
  base::Result<std::vector<std::string>> pulls = loadPendingCloudPulls();
  if (!pulls.ok()) return;
  for (const std::string& folder : *pulls) {
    sweepInterruptedDownloads(folder, helperStarted);
    // A pull this helper began since keeps its entry until it ends.
    base::Result<activeCloudSyncRecord> running = activeCloudSyncForProject(folder);
    if (running.ok() && *running == nullptr) (void)forgetPendingCloudPull(folder);
  }
}

void setCloudPullOpenDelayForTests(std::chrono::milliseconds delay) { openDelayMs.store(delay.count()); }

void handleCloudPull(HelperRequest& request, HelperReply& reply) {
  if (!requireMethod(reply, request, "POST")) return;
  cloudPullRequest body;
  if (!decodeHelperRequest(reply, request, body)) return;
  if (body.projectRoot.empty()) {
    writeHelperError(reply, 400, "projectRoot is required");
    return;
  }
  // The pull's own context: it goes on when the plug-in stops waiting, and a cancel ends it.
  cloudOperationOutcome outcome = pullCloudProject(store::Context::WithCancel(), body.projectRoot, body.options);
  if (outcome.failure) {
    writeHelperError(reply, outcome.status, outcome.failure->err);
    return;
  }
  writeHelperJSON(reply, outcome.status, outcome.reply);
}

}  // namespace tamsel
