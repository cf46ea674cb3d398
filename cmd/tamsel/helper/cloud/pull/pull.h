// POST /cloud/pull: brings a linked project folder up to date with its cloud project. It reads
// the cloud's ideas and history, decides whether updating the folder is safe, downloads the
// checkpoint records, manifests and (when a checkpoint is opened) its files, writes that
// checkpoint into the folder or another folder, converted for the folder's DAW when needed,
// moves the refs, records the finished pull, and only then asks the DAW to open the project.
//
// A pull runs as the folder's one registered cloud operation. The route runs it under a context
// of the helper's own, so it outlives the plug-in's request; cloud status follows it through the
// journal and a cancel stops it. A diverged folder's local heads stay reachable as backup ideas.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cmd/tamsel/account/account_records.h"
#include "cmd/tamsel/helper/cloud/shared/active.h"
#include "cmd/tamsel/helper/cloud/shared/outcome.h"
#include "cmd/tamsel/helper/http/exchange.h"
#include "internal/store/cloud/cloud_records.h"
#include "internal/store/fs/cancel_context.h"
#include "internal/store/ideas/project_handle.h"

namespace tamsel {

// What a pull is asked to do besides bringing in the history (the body of POST /cloud/pull
// but for "projectRoot").
struct cloudPullOptions {
  std::string destination;        // write the checkpoint into this folder instead; blank: in place
  std::string checkpointID;       // the checkpoint to write; blank: the head of the ref opened
  bool downloadMedia = false;     // fetch the checkpoint's files even when nothing is opened
  bool openAfterPull = false;     // write the checkpoint and open it in the DAW
  bool allowUncheckpointedChanges = false;
  // The folder was made empty for this pull, and goes whole when the pull fails (an open into a
  // new folder): its checkpoint's files are copied while their objects still arrive.
  bool intoNewFolder = false;
  // The connected account the calling request already checked; reading the keyring again costs
  // a process. Absent: the pull checks the account itself.
  std::optional<accountStatusResponse> checkedAccount;
  // The link the caller has just written into the folder (an open into a new folder), with its
  // lineage given to the folder's store too: the pull takes both as they stand instead of reading
  // them back.
  std::optional<store::CloudRemote> writtenLink;
};

void handleCloudPull(HelperRequest& request, HelperReply& reply);

// Registers the pull for the folder under a context derived from parent (the route passes one of
// the helper's own), runs it and ends the registration. The outcome's failure is answered as
// {"error": text} with its status; otherwise the reply with its status.
cloudOperationOutcome pullCloudProject(const store::Context& parent, const std::string& projectRoot,
                                       const cloudPullOptions& options);
// The same, for a folder the caller has resolved already: every step of the pull works on it.
cloudOperationOutcome pullCloudProject(const store::Context& parent, const store::projectHandle& folder,
                                       const cloudPullOptions& options);

// The ref whose idea a pull opens: the folder's current idea, else "main", else the first ref
// with a head; an empty ref when none has one.
store::CloudRef selectCloudPullOpenRef(const std::string& projectRoot, const std::vector<store::CloudRef>& refs);

// Stops the running pull of a folder and waits for it to end; the reply of POST
// /cloud/sync/cancel when the folder's running operation is a pull.
cloudOperationOutcome cancelCloudPull(const activeCloudSyncRecord& record);

// Removes the download files that pulls into the folders of the local project index left when
// they were killed: those last written before the helper started.
void removeKilledPullDownloads(std::filesystem::file_time_type helperStarted);

// The pause before the DAW's opener starts (the plug-in hears the answer first).
void setCloudPullOpenDelayForTests(std::chrono::milliseconds delay);

}  // namespace tamsel
