#include "cmd/tamsel/helper/http/failure_status.h"

#include <cerrno>
#include <optional>

#include "cmd/tamsel/cloud/cloud_failure_words.h"

namespace tamsel {
namespace {

bool diskFull(const base::Error& err) {
  const int code = err.findErrno();
  return code == ENOSPC || code == EDQUOT;
}

// A file the producer may not touch (EACCES, EPERM) or that is gone (ENOENT) stays the route's
// to judge: it can be the folder the request named.
bool diskFailed(const base::Error& err) {
  const int code = err.findErrno();
  return code == EIO || code == EROFS || code == ENOMEM || code == EMFILE || code == ENFILE;
}

struct failureStatusRow {
  bool (*applies)(const base::Error& err);
  int status;  // 0: the status of the cloud's own row
};

const failureStatusRow kFailureStatuses[] = {
    {diskFull, 507},
    {diskFailed, 500},
    {[](const base::Error& err) { return cloudConnectionFailureWords(err).has_value(); }, 0},
};

}  // namespace

int helperFailureStatus(const base::Error& err, int proposedStatus) {
  if (!err) return proposedStatus;
  for (const failureStatusRow& row : kFailureStatuses) {
    if (!row.applies(err)) continue;
    return row.status != 0 ? row.status : cloudConnectionFailureWords(err)->status;
  }
  return proposedStatus;
}

}  // namespace tamsel
