// A publication as alternate writes its record before it asks the service to complete, and marks
// it when the service accepted. The record lets a publication interrupted there (the reply lost,
// the helper stopped, the local update failed) be finished or dropped later: the recovery asks
// the cloud which of these happened, and every sync, cancel, pull and link of the folder waits
// for it while the record is pending.
#pragma once

#include <optional>
#include <string>

#include "cmd/tamsel/helper/cloud/shared/outcome.h"
#include "internal/base/error.h"
#include "internal/store/cloud/cloud_alternate_publish.h"
#include "internal/store/cloud/cloud_records.h"
#include "internal/store/cloud/cloud_summaries.h"
#include "internal/store/fs/cancel_context.h"

namespace tamsel {

// What the recovery did with a call: handled means it answered (reply, status, failure); not
// handled means the caller goes on with a new publication.
struct cloudAlternateRecovery {
  bool handled = false;
  cloudOperationOutcome outcome;
};
cloudAlternateRecovery recoverCloudAlternate(const store::Context& ctx, const std::string& root,
                                             const std::string& name, const store::CloudRemote& remote);

// After a refused completion: when another computer published an idea of the same name first,
// drops the record and its journal and answers true.
bool releaseTakenCloudAlternateName(const store::Context& ctx, const std::string& root,
                                    const store::CloudAlternatePublication& record);
// Removes the record, and the journal when it is the record's upload session's.
base::Error releaseCloudAlternate(const std::string& root, const store::CloudAlternatePublication& record);

// Applies a published alternate to the local store and answers "Published alternate idea.";
// marks the caller's record completed.
cloudOperationOutcome finishCloudAlternatePublication(const std::string& root,
                                                      store::CloudAlternatePublication& record,
                                                      store::CloudProjectSummary summary, int64_t uploadedObjects);

}  // namespace tamsel
