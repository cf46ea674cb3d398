// The fake service's upload actions, as a sync and a publication as alternate use them:
// "negotiateSync", "projectStatus", "planSync" (presigned single and multipart uploads of what the
// storage lacks), "commitSyncObjects", "stageCheckpointObjects", "completeSync" (the refs move,
// the checkpoints become known) and "cancelSync". One project's refs and checkpoints are kept per
// project id. Installed on a service by constructing this object; it lives as long as the service.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "internal/store/cloud/cloud_records.h"
#include "tools/fake_cloud_service/fake_cloud_service.h"

namespace tamsel {

class FakeUploadActions {
 public:
  explicit FakeUploadActions(FakeCloudService& service);

  // The refs the cloud project holds now (normalised).
  std::vector<store::CloudRef> refs(const std::string& projectID) const;
  // Every checkpoint id the completions made known.
  std::set<std::string> checkpoints(const std::string& projectID) const;
  // Objects the storage holds as far as the service knows (committed, finalized or completed).
  std::set<std::string> storedObjects() const;
  // The next completions take effect, but their replies are lost: the client gets a 502.
  void loseCompletionReplies(int count);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tamsel
