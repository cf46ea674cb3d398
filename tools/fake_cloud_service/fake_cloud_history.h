// The fake cloud service's side of a pull: each cloud project's history (checkpoints, their
// objects, the refs) and the actions that hand it out ("planPull", "projectStatus",
// "listCheckpointAncestry", "planObjectDownloads", "planDownloadObjects"), with presigned GETs
// into the S3-compatible store. Every project keeps its own history, found by the request's
// "projectId": the project given at construction, and each project the service knows (created
// or added) from its first request on. A history is published from a project folder's own
// store (its objects uploaded through presigned PUTs, its refs made the cloud's), or recorded
// from what a client's syncs sent.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "cmd/tamsel/cloud/cloud_api.h"
#include "internal/base/error.h"
#include "internal/store/cloud/cloud_records.h"
#include "internal/store/cloud/cloud_summaries.h"
#include "tools/fake_cloud_service/fake_cloud_service.h"

namespace tamsel {

class FakeCloudHistory {
 public:
  struct Options {
    // Checkpoints per ancestry page at most (the client's "limit" when smaller).
    size_t ancestryPageLimit = 128;
    // Plans per "planDownloadObjects" page; 0: one page.
    size_t downloadPageSize = 0;
  };

  // Serves the pull actions of this project, and of every other project the service knows, while
  // the object lives.
  FakeCloudHistory(FakeCloudService& service, pluginCloudProject project, Options options);
  FakeCloudHistory(FakeCloudService& service, pluginCloudProject project);
  ~FakeCloudHistory();
  FakeCloudHistory(const FakeCloudHistory&) = delete;
  FakeCloudHistory& operator=(const FakeCloudHistory&) = delete;

  // Uploads what the cloud lacks of the folder's checkpoints and objects and makes the folder's
  // refs the cloud's (its lineage the project's), in the project given at construction. Without
  // upload the objects must already be in the storage (a sync put them there): only the history
  // is recorded.
  base::Error publish(const std::string& projectRoot, bool upload = true);
  // Keeps what a client's sync sent (planned objects, completed checkpoints and refs) in the
  // history of the project it names, so that a pull hands back what a sync uploaded; pass it to
  // FakeCloudService::serveSyncActions.
  void recordSync(const FakeCloudService::Call& call);
  // The refs of the project given at construction, or of the project named.
  void setRefs(std::vector<store::CloudRef> refs);
  std::vector<store::CloudRef> refs() const;
  std::vector<store::CloudRef> refs(const std::string& projectID) const;
  // Download plans leave the object out from now on, as a service whose storage lost it.
  void withholdObject(const std::string& id);
  // The cursors "planDownloadObjects" answers with, one per page, instead of its own.
  void scriptDownloadCursors(std::vector<std::string> cursors);

  struct State;

 private:
  FakeCloudService& service_;
  std::shared_ptr<State> state_;
};

}  // namespace tamsel
