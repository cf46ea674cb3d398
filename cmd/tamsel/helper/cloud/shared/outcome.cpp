#include "cmd/tamsel/helper/cloud/shared/outcome.h"

#include <utility>

namespace tamsel {

cloudOperationOutcome failWith(int status, base::Error err, std::optional<cloudServiceRefusal> refusal) {
  cloudOperationOutcome outcome;
  outcome.status = status;
  outcome.failure = cloudOperationError{std::move(err), std::move(refusal)};
  return outcome;
}

}  // namespace tamsel
