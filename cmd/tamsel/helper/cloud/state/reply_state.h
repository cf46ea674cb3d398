// Every reply of a sync, a pull or a publication tells the state the folder's cloud status gives
// right after it, judged by the same function: the window never offers a sync with nothing to
// send, nor calls a folder up to date whose snapshots still wait to go up.
#pragma once

#include <functional>
#include <string>

#include "cmd/tamsel/helper/cloud/shared/outcome.h"
#include "cmd/tamsel/helper/cloud/state/status.h"
#include "internal/store/fs/cancel_context.h"

namespace tamsel {

// The reply's own sentence as it reads in the state status gives.
using cloudReplySentence = std::function<std::string(const std::string& own, const cloudStatusResponse& after)>;

// The sentence, then status's own when the folder is not up to date and the sentence does not
// already say so.
std::string sentenceWithStatus(const std::string& own, const cloudStatusResponse& after);

// Gives the outcome of the folder's operation, done with its work, the state status gives now:
// a reply's state, recommended action and sentence, or a failure's state. Replies of what status
// cannot show afterwards keep theirs: a cancel, a refusal with its verdict, a project the DAW
// did not open. Nothing changes when the status cannot be told.
void tellStateStatusGives(const store::Context& ctx, const std::string& root, cloudOperationOutcome& outcome,
                          const cloudReplySentence& sentence = sentenceWithStatus);

}  // namespace tamsel
