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
#include "cmd/tamsel/helper/cloud/cancel.h"
#include "cmd/tamsel/helper/http/exchange.h"
#include "internal/store/cloud/cloud_records.h"
#include "internal/store/fs/cancel_context.h"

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
};

void handleCloudPull(HelperRequest& request, HelperReply& reply);

// Registers the pull for the folder under a context derived from parent (the route passes one of
// the helper's own), runs it and ends the registration. The outcome's failure is answered as
// {"error": text} with its status; otherwise the reply with its status.
cloudOperationOutcome pullCloudProject(const store::Context& parent, const std::string& projectRoot,
                                       const cloudPullOptions& options);

// The ref whose idea a pull opens: the folder's current idea, else "main", else the first ref
// with a head; an empty ref when none has one.
store::CloudRef selectCloudPullOpenRef(const std::string& projectRoot, const std::vector<store::CloudRef>& refs);

// Stops the running pull of a folder and waits for it to end; the reply of POST
// /cloud/sync/cancel when the folder's running operation is a pull.
cloudOperationOutcome cancelCloudPull(const activeCloudSyncRecord& record);

// A pull of the folder runs (here or in another process).
inline constexpr base::ErrorKind kCloudPullRunning{"cloud pull running"};
// A save after a pull a crash cut off was settled (by any request), with nothing changed since.
inline constexpr base::ErrorKind kNothingNewToSave{"nothing new to save"};

// Finishes a pull that stopped after it began rewriting the folder (a crash, a failed step)
// when no pull of the folder runs: the folder ends with the pulled files and heads, or keeps its
// old ones, and the journal goes. True when the folder took the pulled heads; kCloudPullRunning
// when a running pull owns the journal.
base::Result<bool> finishInterruptedCloudPull(const std::string& projectRoot);

// What every read and save of a folder does first (the status and save routes and commands,
// cloud status, sync and publish): finishes a pull a crash cut off. A read goes on while a pull
// runs; a save is refused then (kCloudPullRunning), and when the folder holds no change after
// the cut-off pull was settled (kNothingNewToSave): that checkpoint would reach the cloud as new
// work at the next sync, or leave the folder diverged from it.
enum class folderUse { reading, saving };
base::Error settleInterruptedCloudPull(const std::string& projectRoot, folderUse use);

// Removes the download files that pulls into the folders of the local project index left when
// they were killed: those last written before the helper started.
void removeKilledPullDownloads(std::filesystem::file_time_type helperStarted);

// The pause before the DAW's opener starts (the plug-in hears the answer first).
void setCloudPullOpenDelayForTests(std::chrono::milliseconds delay);

}  // namespace tamsel
