// Cancelling an upload (sync or publish as alternate) of a project folder: stop the running
// operation, cancel its upload session at the service and remove the journal. A cancel that
// comes too late, when the service already completed the session, is answered as a finished
// sync; one that finds nothing to stop answers with the folder's cloud state, never with
// "Nothing was published." for an upload that did publish.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "cmd/tamsel/helper/cloud/shared/outcome.h"
#include "cmd/tamsel/helper/http/exchange.h"
#include "internal/base/error.h"
#include "internal/store/cloud/cloud_records.h"

namespace tamsel {

void handleCloudSyncCancel(HelperRequest& request, HelperReply& reply);
cloudOperationOutcome cancelCloudSync(const std::string& projectRoot);

// How long a cancel waits for an upload that is completing or finishing.
void setCloudCancelWaitForTests(std::chrono::milliseconds wait);

}  // namespace tamsel
