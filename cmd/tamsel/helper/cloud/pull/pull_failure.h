// Words for a failed pull or open of a cloud project. A full disk, a failed connection to the
// service or the storage, and a reply Pelmo could not read become sentences a producer can act
// on; the path, errno, transport and decoder text they replace go to the helper's log.
#pragma once

#include "cmd/tamsel/helper/cloud/shared/outcome.h"

namespace tamsel {

// The outcome with its failure's text in producer words when the failure is one of those; any
// other outcome unchanged.
cloudOperationOutcome pullFailureInProducerWords(cloudOperationOutcome outcome);

}  // namespace tamsel
