/*
 * Puts user-readable words on two kinds of pull failure, a full disk and an unreadable service
 * reply. Successes and other failures pass through unchanged.
 */
#include "cmd/tamsel/helper/cloud_pull_failure.h"

#include <cerrno>
#include <cstdio>

#include "cmd/tamsel/account/service_client.h"

namespace tamsel {

cloudOperationOutcome pullFailureInProducerWords(cloudOperationOutcome outcome) {
  if (!outcome.failure) return outcome;
  const base::Error& err = outcome.failure->err;
  const char* words = nullptr;
  if (err.findErrno() == ENOSPC) {
    words = "This computer's disk is full, so Pelmo could not get the cloud snapshots. Free up disk space, then try "
            "again.";
  } else if (err.is(kServiceReplyUnreadable)) {
    words = "Pelmo could not read the cloud's answer. Try again in a moment; if it keeps happening, update Pelmo.";
  }
  if (words == nullptr) return outcome;
  // err refers into outcome, so the technical message must be logged before the assignment below
  // replaces it.
  std::fprintf(stderr, "cloud pull failed: %s\n", err.message().c_str());
  outcome.failure->err = base::Error::Wrap(words, err);
  return outcome;
}

}  // namespace tamsel
