// The HTTP status of a failure, decided in one place for every route of the helper. A route
// proposes the status its own rule gives (400 for a request it refuses, 409 for a conflict, 502
// for a refusal of the cloud ...); a failure whose cause is in the table answers with the table's
// status instead, whatever the route proposed. Above all, a failure of this computer's own disk
// (full, failing, read-only, out of descriptors) is the helper's, a 5xx, never the request's: the
// plug-in must not read it as a request it sent wrong.
//
// The table, in order (the first row that holds decides):
//   the disk is full (ENOSPC, EDQUOT)                                           507
//   the disk or the system failed (EIO, EROFS, ENOMEM, EMFILE, ENFILE)          500
//   the cloud's connection or reply (cloud_failure_words.h's rows)              502, or 504 for a time-out
//   anything else                                                               the proposed status
#pragma once

#include "internal/base/error.h"

namespace tamsel {

int helperFailureStatus(const base::Error& err, int proposedStatus);

}  // namespace tamsel
