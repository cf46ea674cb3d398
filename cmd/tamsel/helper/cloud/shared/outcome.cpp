/*
 * Packs an error and an optional refusal into a failed outcome whose reply stays default.
 */
#include "cmd/tamsel/helper/cloud/shared/outcome.h"

#include <utility>

#include "cmd/tamsel/helper/http/failure_status.h"

namespace tamsel {

cloudOperationOutcome failWith(int status, base::Error err, std::optional<cloudServiceRefusal> refusal) {
  cloudOperationOutcome outcome;
  // Reads err before the next line moves it away.
  outcome.status = helperFailureStatus(err, status);
  outcome.failure = cloudOperationError{std::move(err), std::move(refusal)};
  return outcome;
}

}  // namespace tamsel
