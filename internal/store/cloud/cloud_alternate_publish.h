// Publishing local snapshots as an alternate idea, on the store's side: the checkpoints the
// current idea gained since the cloud's head of it are rewritten as checkpoints of a new idea
// (their "ideaId" changes, so their ids do, and their parents point at the rewritten ones), and
// once the cloud accepted them the local store is changed to match: the new idea in ideas.json
// and current, its ref at the rewritten head, the source idea's ref back at the cloud's head, the
// folder's workspace naming the new idea. When the cloud's line moved on as well (diverged), the
// snapshots made here since the two lines parted are published, and the source idea goes back to
// where they parted. The record alternate-publication.json (cloud_alternate_record.h) carries the
// plan across the steps and across a restart of the helper.
//
// The application checks before every write and skips what is already done, so running it again
// after any interruption completes it, and running it after it completed writes nothing. Its
// ref locks are always taken before the ideas lock.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"
#include "internal/store/cloud/cloud_records.h"
#include "internal/store/cloud/cloud_summaries.h"
#include "internal/store/ideas/ideas.h"
#include "internal/store/objects/object_cache.h"

namespace store {

// Local versions moved away from what the publication expects; the detail is wrapped around it.
inline constexpr base::ErrorKind kCloudAlternateRecoveryConflict{"alternate recovery conflicts with local versions"};

struct CloudAlternatePublishPlan {
  std::string LineageID;                  // "lineageId"
  std::string SourceRefName;              // "sourceRefName": the idea the snapshots were made on
  std::string SourceBaseID;               // "sourceBaseId": the cloud's head of it
  std::string SourceHeadID;               // "sourceHeadId": its local head
  std::string AlternateHeadID;            // "alternateHeadId": the newest rewritten checkpoint
  Idea NewIdea;                           // "idea": id, name, headId
  std::vector<CloudRef> Refs;             // "refs": the source at its base, the new idea at its head
  std::vector<CloudCheckpoint> Checkpoints;  // "checkpoints": rewritten, oldest first
  std::vector<CloudObject> Objects;       // "objects": by kind, then id (local paths not kept)
};
void writeJSON(base::json::Writer& w, const CloudAlternatePublishPlan& v);
base::Error readJSON(const base::json::Value& v, CloudAlternatePublishPlan& out);

// S/alternate-publication.json.
struct CloudAlternatePublication {
  std::string ProjectID;                           // "projectId"
  std::string UploadSessionID;                     // "uploadSessionId"
  std::optional<CloudAlternatePublishPlan> Plan;   // "plan", null when absent
  std::optional<std::vector<CloudRef>> FinalRefs;  // "finalRefs", null when absent
  bool Published = false;                          // "published": the cloud accepted it
  bool Completed = false;                          // "completed": the local store matches
};
void writeJSON(base::json::Writer& w, const CloudAlternatePublication& v);
base::Error readJSON(const base::json::Value& v, CloudAlternatePublication& out);

// Checks the preconditions, stores the rewritten checkpoint records (nothing else changes) and
// returns the plan. cloudRefs and checkpoints are the cloud project's refs and history.
// The caller opens the store first (Init, internal/store/init.h).
// With nextFreeName, a name a local idea or a cloud ref already uses gives the next free one
// ("Name 2", ...) instead of a refusal.
base::Result<CloudAlternatePublishPlan> PrepareCloudAlternatePublish(const std::string& projectFolder,
                                                                     const std::string& name,
                                                                     const std::vector<CloudRef>& cloudRefs,
                                                                     const std::vector<CloudCheckpoint>& checkpoints,
                                                                     bool nextFreeName = false);
// Applies a published plan locally and returns the new idea with its head. Snapshots saved since
// the plan are kept on top of the published head: those saved on the source idea while the
// publication went up are carried onto the new idea (rewritten like the published ones), those
// saved on the new idea once an interrupted application showed it stay where they are. Whatever
// the folder did meanwhile, it finishes: a folder switched to another idea stays on it, saves on
// the source idea after an earlier run moved it back stay there, and a name another idea took
// here gives the published one the next free name (the returned idea's).
base::Result<Idea> ApplyCloudAlternatePublish(const std::string& projectFolder,
                                              const std::optional<CloudAlternatePublishPlan>& plan);
// Where the application puts the source idea back: the checkpoint the published snapshots grew
// from (the first parent of the oldest rewritten one). It is the cloud's head unless the cloud's
// line had moved on past the point where the two parted; this folder may not hold those newer
// checkpoints, which a pull brings afterwards.
std::string cloudAlternateLocalBase(const CloudAlternatePublishPlan& plan);
// The new idea when the plan is already applied (its entry as planned, both refs in place).
base::Result<std::optional<Idea>> CompletedCloudAlternateIdea(const std::string& projectFolder,
                                                              const CloudAlternatePublishPlan& plan);

// Its record on disk, alternate-publication.json: cloud_alternate_record.h.

}  // namespace store
