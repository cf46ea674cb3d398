#include "cmd/tamsel/helper/cloud/cloud_pull_failure.h"

#include <cerrno>
#include <cstdio>

#include "cmd/tamsel/account/service_client.h"
#include "cmd/tamsel/cloud/cloud_api.h"

namespace tamsel {

cloudOperationOutcome pullFailureInProducerWords(cloudOperationOutcome outcome) {
  if (!outcome.failure) return outcome;
  const base::Error& err = outcome.failure->err;
  // One status per cause, whichever step of the pull (or of the open around it) met it: a full
  // disk is this computer's storage (507), an unreadable reply the service's answer (502).
  const char* words = nullptr;
  int status = outcome.status;
  if (err.findErrno() == ENOSPC) {
    words = "This computer's disk is full, so Pelmo could not get the cloud snapshots. Free up disk space, then try "
            "again.";
    status = 507;
  } else if (err.is(kServiceReplyUnreadable)) {
    words = kCloudReplyUnreadable;
    status = 502;
  }
  if (words == nullptr) return outcome;
  std::fprintf(stderr, "cloud pull failed: %s\n", err.message().c_str());
  outcome.failure->err = base::Error::Wrap(words, err);
  outcome.status = status;
  return outcome;
}

}  // namespace tamsel
