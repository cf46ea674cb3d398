/*
 * Rewrites the outcome of a finished cloud operation so that it agrees with the folder's status
 * taken right afterwards. Outcomes that must stand as they are return early, before the status is
 * asked for. A failure then takes over just the state, while a reply also gets its message,
 * through the sentence function, and its recommended action.
 */
#include "cmd/tamsel/helper/cloud/state/reply_state.h"

#include <optional>

namespace tamsel {

std::string sentenceWithStatus(const std::string& own, const cloudStatusResponse& after) {
  // The search keeps a text from being told twice: an own sentence that already contains the
  // status message is returned unchanged.
  if (after.state == "synced" || after.message.empty() || own.find(after.message) != std::string::npos) return own;
  return own.empty() ? after.message : own + " " + after.message;
}

void tellStateStatusGives(const store::Context& ctx, const std::string& root, cloudOperationOutcome& outcome,
                          const cloudReplySentence& sentence) {
  // A service or account that just failed is not asked again (a failed upload's journal says
  // "sync_incomplete" anyway).
  if (outcome.failure && (outcome.status == 401 || outcome.status >= 500)) return;
  if (!outcome.failure) {
    const std::string& state = outcome.reply.state;
    if (!outcome.reply.ok || state == "sync_cancelled" || state == "pull_cancelled" || state == "open_failed") return;
  }
  std::optional<cloudStatusResponse> after = cloudStatusAfterOperation(ctx, root);
  if (!after) return;
  if (outcome.failure) {
    outcome.failure->state = after->state;
    return;
  }
  // The sentence is built from the old message first, as this assignment overwrites it.
  outcome.reply.message = sentence(outcome.reply.message, *after);
  outcome.reply.state = after->state;
  outcome.reply.recommendedAction = after->recommendedAction;
}

}  // namespace tamsel
