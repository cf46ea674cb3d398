// What a cloud operation returns: a reply with its HTTP status, or a failure with its status. The
// handler writes the reply when there is no failure, and the failure's reply otherwise.
#pragma once

#include <optional>

#include "cmd/tamsel/helper/cloud/shared/errors.h"
#include "internal/base/error.h"

namespace tamsel {

struct cloudOperationOutcome {
  cloudProjectResponse reply;
  int status = 200;
  std::optional<cloudOperationError> failure;
};

// The failure of the operation at no particular stage, answered with the status
// helperFailureStatus gives for it (status proposed): a failure of this computer's disk is a 5xx
// whatever the step proposed.
cloudOperationOutcome failWith(int status, base::Error err, std::optional<cloudServiceRefusal> refusal = std::nullopt);

}  // namespace tamsel
