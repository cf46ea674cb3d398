#include "cmd/tamsel/helper/cloud/pull/pull_failure.h"

#include <cerrno>
#include <cstdio>

#include "cmd/tamsel/account/service_client.h"
#include "cmd/tamsel/cloud/cloud_api.h"
#include "cmd/tamsel/cloud/cloud_failure_words.h"
#include "cmd/tamsel/helper/cloud/shared/fetch.h"
#include "cmd/tamsel/helper/http/failure_status.h"

namespace tamsel {

cloudOperationOutcome pullFailureInProducerWords(cloudOperationOutcome outcome) {
  if (!outcome.failure) return outcome;
  const base::Error& err = outcome.failure->err;
  // One status per cause, whichever step of the pull (or of the open around it) met it, from the
  // helper's one table (failure_status.h): a full disk is this computer's storage (507), a failed
  // connection or an unreadable reply the cloud's (502, or 504 for a time-out).
  const char* words = nullptr;
  int status = outcome.status;
  if (err.findErrno() == ENOSPC) {
    words = "This computer's disk is full, so Pelmo could not get the cloud snapshots. Free up disk space, then try "
            "again.";
    status = helperFailureStatus(err, status);
  } else if (err.is(kCloudCheckpointFilesMissing)) {
    // The service handed out no copy of some of the snapshot's files: its project lacks them.
    words = "Pelmo cloud doesn't have every file of this snapshot, so Pelmo couldn't get it. Sync again from the "
            "computer that saved it, then try again.";
    status = 502;
  } else if (std::optional<cloudFailureWords> connection = cloudConnectionFailureWords(err)) {
    // The service's or the storage's connection, or a reply Pelmo could not read.
    words = connection->sentence;
    status = helperFailureStatus(err, status);
  }
  if (words == nullptr) return outcome;
  outcome.status = status;
  if (err.message() == words) return outcome;  // worded where it failed
  std::fprintf(stderr, "cloud pull failed: %s\n", err.message().c_str());
  outcome.failure->err = base::Error::Wrap(words, err);
  return outcome;
}

}  // namespace tamsel
