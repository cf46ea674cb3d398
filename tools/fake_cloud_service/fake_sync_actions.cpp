/*
 * Routes the sync actions of the cloud service to one in-process sync fake, which plans transfers
 * against the service's own storage. The handlers share ownership of that fake with the caller, so
 * it lives on while either holds it.
 */
#include <memory>

#include "tools/fake_cloud_service/fake_sync_service.h"
#include "tools/fake_cloud_service/fake_cloud_service.h"

namespace tamsel {

std::shared_ptr<FakeSyncService> FakeCloudService::serveSyncActions(std::function<void(const Call&)> afterAction) {
  testing_support::FakeObjectStorage* storage = objectStorage();
  if (storage == nullptr) return nullptr;
  auto sync = std::make_shared<FakeSyncService>(*storage);
  // The sync fake plans parts for objects of twice its part size or more.
  sync->partSize = options().partSize;
  for (const char* action :
       {"negotiateSync", "planSync", "finalizeUploadedObjects", "commitSyncObjects", "stageCheckpointObjects",
        "completeSync", "cancelSync"}) {
    on(action, [sync, afterAction](const Call& call) {
      base::json::Value reply = base::json::Value::object();
      if (base::Error err = sync->answer()(store::Context(), call.request, reply)) {
        // An error that carries an HTTP status keeps it, such as 409 "cloud_history_changed";
        // others, such as a lost completion reply, become 500.
        if (std::optional<accountHTTPErrorInfo> refused = findAccountHTTPError(err)) {
          return failure(refused->statusCode, refused->message, refused->errorCode);
        }
        return failure(500, err.message());
      }
      if (afterAction) afterAction(call);
      return Reply{200, reply.dump()};
    });
  }
  return sync;
}

}  // namespace tamsel
