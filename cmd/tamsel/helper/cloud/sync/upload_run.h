// What a sync and a publication as alternate share of one upload: its journal, the state carried
// from step to step, the page loop (plan, upload, commit) and the staging of checkpoint object
// lists before the completion. A publication differs in a few points, given by its hook.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/tamsel/cloud/cloud_api.h"
#include "cmd/tamsel/cloud/cloud_progress.h"
#include "cmd/tamsel/helper/cloud/shared/action.h"
#include "cmd/tamsel/helper/cloud/shared/outcome.h"
#include "cmd/tamsel/helper/cloud/sync/sync_store.h"
#include "cmd/tamsel/helper/http/exchange.h"
#include "internal/store/cloud/cloud_snapshot.h"

namespace tamsel {

// The journal of the running sync, written from the request thread and, during uploads, from
// the engine's workers.
class syncJournal {
 public:
  syncJournal(std::string root, store::CloudSyncJournal journal) : root_(std::move(root)), journal_(std::move(journal)) {}
  store::CloudSyncJournal copy() {
    std::lock_guard<std::mutex> lock(mu_);
    return journal_;
  }
  template <class F>
  void update(F&& change) {
    std::lock_guard<std::mutex> lock(mu_);
    change(journal_);
  }
  base::Error saveStage(const std::string& stage, const std::string& detail, int64_t completed, int64_t total) {
    std::lock_guard<std::mutex> lock(mu_);
    return saveCloudJournalStageProgressDetail(root_, &journal_, stage, detail, completed, total);
  }
  base::Error save() {
    std::lock_guard<std::mutex> lock(mu_);
    return store::SaveCloudSyncJournal(root_, journal_);
  }
  template <class F>
  base::Error updateAndSave(F&& change) {
    std::lock_guard<std::mutex> lock(mu_);
    change(journal_);
    return store::SaveCloudSyncJournal(root_, journal_);
  }

 private:
  std::string root_;
  std::mutex mu_;
  store::CloudSyncJournal journal_;
};

// A publication's own check of the remote refs of each plan reply: a reply to end with, or none.
using cloudRemoteRefsCheck =
    std::function<std::optional<cloudOperationOutcome>(const pluginCloudResponse& plan, const std::string& session)>;

// The state an upload carries from step to step.
struct syncRun {
  const store::Context& ctx;
  std::string root;
  store::CloudRemote remote;
  cloudSyncSnapshot snapshot;
  std::map<std::string, store::CloudObject> objectsByID;
  syncJournal& journal;
  bool resumedSession = false;
  bool sessionExpiryRetried = false;
  bool firstPlanReply = true;
  bool batched = false;
  bool uploadsBegun = false;
  bool finalizationFailure = false;
  std::vector<pluginCloudObject> finalPass;
  int64_t committed = 0;
  std::vector<store::CloudRef> remoteRefs;
  store::CloudProjectSummary project;
  std::pair<std::string, std::string> repairPosition;  // the link's, before the repair scan moved it
  // Keeps the journal's transfer counters from the first upload pass to the end of the upload.
  std::unique_ptr<cloudTransferProgress> progress;
  // Set for a publication: its plans carry no region hint, stay at "planning" on every attempt
  // and check the remote refs with this instead of the link-safety verdict.
  cloudRemoteRefsCheck publicationCheck;
  // For the sync that follows a finished publication: the ideas the cloud moved on past this
  // folder's heads, left as the cloud has them (unnamed) instead of refusing the sync.
  std::set<std::string> leftAsTheCloudHasThem;
};

inline constexpr size_t kCloudPlanPageObjects = 4096;
inline constexpr int64_t kCloudMaxPlannedObjects = 256;

// A resumed session the service no longer takes: expired, unknown, gone or malformed to it. The
// sync starts a fresh session once; a refusal of that one is the sync's failure.
bool sessionRefused(const std::optional<cloudServiceRefusal>& refusal);

// The multipart uploads of an interrupted upload of this cloud project that a new upload may
// continue: those of the given objects with an upload id and at least one stored part.
std::vector<store::CloudMultipartUploadState> resumableMultipartUploads(const std::string& root,
                                                                        const std::string& projectID,
                                                                        const std::vector<std::string>& objectIDs);

// "projectId", "uploadSessionId", "lineageId", "expectedRefs" and "refs" of a session action.
void writeSessionMembers(base::json::Writer& w, const syncRun& run, const std::string& session);
// The "sync_cancelled" end, with the service's session cancelled when asked.
cloudOperationOutcome cancelled(syncRun& run, bool cancelRemote);
// The page loop: plan, upload and commit. Returns a finished outcome to end the upload, or none
// to go on with the completion.
std::optional<cloudOperationOutcome> runPlanLoop(syncRun& run);
// Saves "publishing_metadata" and stages the object lists too long for the completion; fills
// which checkpoints go with their ids inline and the number of steps of the stage.
std::optional<cloudOperationOutcome> stageCompletionCheckpoints(syncRun& run, std::vector<bool>& inlineIDs,
                                                                int64_t& steps);
// Registers the folder's one upload under a context of the helper's own (409 when another cloud
// operation runs for it), runs it and writes its answer.
void runRegisteredUpload(HelperReply& reply, const std::string& projectRoot,
                         const std::function<cloudOperationOutcome(const store::Context&, const std::string&)>& upload);
// The completion entry of one checkpoint: its ids inline, or only their count when staged.
void writeCompleteCheckpoint(base::json::Writer& w, const cloudSyncCheckpoint& checkpoint, bool inlineIDs);
// The "completeSync" request of the session: every checkpoint, and the last page's objects.
std::string completeSyncRequest(const syncRun& run, const std::string& session, const std::vector<bool>& inlineIDs);

}  // namespace tamsel
