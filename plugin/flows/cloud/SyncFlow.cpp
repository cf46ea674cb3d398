/*
 * Uploads the project's saved snapshots to its cloud project and works out from the host's facts
 * how the sync button and menu entries look. An upload goes from start() through begin() to the
 * helper, and its reply ends it with reset() and a flash. If the reply is lost, the upload counts
 * as still running and status polls take over through pollSaysSyncing() and endFollowed(). The
 * operation counter ties these together: it changes whenever an upload begins, ends, is abandoned
 * or loses its reply, so a callback holding an older number does nothing.
 */
#include "plugin/flows/cloud/SyncFlow.h"

#include <iterator>

#include "plugin/cloud/CloudProgress.h"
#include "plugin/cloud/CloudReplies.h"
#include "plugin/flows/cloud/CloudControls.h"
#include "plugin/flows/cloud/CloudFlows.h"

namespace {

// In milliseconds, added to clock() when a reply is lost and again at each poll that still reports
// a followed upload as syncing.
constexpr double recoveryWindowMs = 60000;

// Used on both sides of a request: start() turns these states away before sending, and
// followLostReply() takes them in a reply as a real refusal, not a lost answer.
bool refusedByHistory(CloudState state) {
  switch (state) {
    case CloudState::remote_has_history:
    case CloudState::remote_newer:
    case CloudState::diverged:
    case CloudState::incompatible:
    case CloudState::uncheckpointed_changes:
    case CloudState::pull_incomplete:
      return true;
    default:
      return false;
  }
}

// An id alone is not enough, since the linked project may have become unavailable.
bool hasUsableLink(const CorvalenWindowFacts& facts) {
  return facts.hasRemoteProjectId && !corvalenCloudStateIsUnavailableLinkedProject(facts.cloudStateName);
}

// The flow's own upload flag comes in as an argument, while the rest is read from the facts the
// caller already holds, so one decision rests on one set of facts.
bool busyIn(const CorvalenWindowFacts& facts, bool uploading) {
  return facts.remoteRequestRunning || uploading || facts.downloadRunning || facts.ideaActionRunning ||
         facts.saveRunning;
}

// Unsaved changes refuse an upload, except to finish one that stopped halfway.
bool unsavedChangesRefuse(const CorvalenWindowFacts& facts) {
  // Until the status has loaded, projectHasChanges is not consulted and nothing is refused.
  return facts.statusLoaded && facts.projectHasChanges && facts.cloudState != CloudState::sync_incomplete;
}

juce::String syncedText(int count) {
  if (count == 1) return "Synced 1 checkpoint.";
  if (count > 1) return "Synced " + juce::String(count) + " checkpoints.";
  return "Cloud sync complete.";
}

}  // namespace

// Relies on the order of CloudState: everything from unlinked on counts, including checking and
// error, and safe is named separately because it comes earlier. A state inserted into the enum has
// to go on the correct side of unlinked.
bool CorvalenSyncFlow::needsRemoteProject() const {
  const auto facts = host.facts();
  return !hasUsableLink(facts) && (facts.cloudState == CloudState::safe ||
                                   static_cast<int>(facts.cloudState) >= static_cast<int>(CloudState::unlinked));
}

bool CorvalenSyncFlow::busy() const { return busyIn(host.facts(), inProgress); }

namespace {

// The sync button per cloud state: whether an upload can go, whether it is the next step, and
// the tooltip once every other condition holds.
struct SyncStateRule {
  // The two can differ: after linked_refresh_failed an upload may go but is not put forward as the
  // next step.
  bool ready, accent;
  const char* tooltip;
};

constexpr const char* noNewSnapshots = "No new snapshots to sync.";
constexpr const char* upToDate = "Everything up to date.";

// Indexed by CloudState; the last row is every state from cloud_empty on, and not set.
const SyncStateRule syncStateRules[] = {
    {true, true, noNewSnapshots},                                  // linked
    {false, false, "Save a snapshot first."},                      // empty
    {true, true, "Sync first snapshots."},                         // first_push
    {false, false, "Get cloud snapshots first."},                  // remote_has_history
    {false, false, upToDate},                                      // synced
    {false, false, upToDate},                                      // pulled
    {false, false, upToDate},                                      // safe
    {true, true, "Sync new snapshots."},                           // local_ahead
    {false, false, "Get cloud snapshots first."},                  // remote_newer
    {false, false, "Review cloud changes first."},                 // diverged
    {false, false, "Remote needs review."},                        // incompatible
    {false, false, noNewSnapshots},                                // uncheckpointed_changes
    {true, true, "Finish sync."},                                  // sync_incomplete
    {false, false, "Finish pull first."},                          // pull_incomplete
    {true, true, "Retry cloud sync."},                             // sync_cancelled
    {false, false, noNewSnapshots},                                // syncing
    {false, false, noNewSnapshots},                                // pulling
    {true, false, "Couldn't check cloud status. Sync to retry."},  // linked_refresh_failed
    {false, false, noNewSnapshots},                                // unlinked
    {false, false, ""},                                            // checking
    {true, true, "Retry cloud sync."},                             // error
    {false, false, noNewSnapshots},                                // the rest
};

// With 22 rows, last is 21: error (20) gets its own row, while 21 and anything above share the
// final one. A negative value would turn into a huge size_t and land there too. A new state
// therefore needs its row at the matching position, or later states read the wrong one.
const SyncStateRule& syncRuleFor(CloudState state) {
  const auto index = static_cast<size_t>(state);
  constexpr size_t last = std::size(syncStateRules) - 1;
  return syncStateRules[index < last ? index : last];
}

}  // namespace

// The state's table row gives the starting point; unsaved changes and running work then restrict
// it. The checking state counts as busy here, as it does in start().
CorvalenSplitControlRule CorvalenSyncFlow::control() const {
  const auto facts = host.facts();
  const auto& row = syncRuleFor(facts.cloudState);
  const auto c = corvalenCloudButtonConditions(facts, host.projectFolder());
  const bool busy = facts.cloudState == CloudState::checking || busyIn(facts, inProgress);
  const bool unsaved = unsavedChangesRefuse(facts);

  auto rule = corvalenCloudSplitRule(c, row.ready && !unsaved, row.accent, busy, facts.ideaActionRunning);

  // Steps shared by both tooltips; empty when none applies.
  auto common = corvalenSharedCloudTooltip(facts, c, "syncing");
  if (common.isEmpty()) {
    // Ideas and saving are tested before the general busy case because busyIn() includes both, and
    // their own texts would otherwise never appear.
    if (facts.ideaActionRunning) {
      common = "Finish changing ideas before syncing.";
    } else if (facts.saveRunning) {
      common = "Saving snapshot...";
    } else if (busy) {
      // Without a transfer, what remains is a remote request or the checking state, hence the
      // second text.
      common = inProgress || facts.downloadRunning ? "Transfer in progress." : "Checking cloud snapshots.";
    }
  }
  // From here the first match wins: a shared reason hides the rest, and the row's own tooltip
  // appears only when the control is shown and no unsaved changes stand in the way.
  if (common.isNotEmpty()) {
    rule.action.tooltip = common;
  } else if (c.shown && unsaved) {
    rule.action.tooltip = "Save a snapshot to sync.";
  } else if (!c.shown) {
    rule.action.tooltip = "Create or connect a remote project.";
  } else {
    rule.action.tooltip = row.tooltip;
  }
  rule.menu.tooltip = common.isNotEmpty() ? common : juce::String("More sync options.");
  return rule;
}

// The account is not tested here; start() handles a missing one by going to sign-in.
bool CorvalenSyncFlow::syncEntryEnabled() const {
  const auto facts = host.facts();
  if (!cloudStateOffersSync(facts.cloudState)) return false;
  return facts.helperOnline && host.projectFolder().isNotEmpty() && !busyIn(facts, inProgress) &&
         !unsavedChangesRefuse(facts);
}

// Stricter than syncEntryEnabled(): the status must have loaded and show no changes, whereas
// unsavedChangesRefuse() lets an unloaded status pass.
bool CorvalenSyncFlow::publishEntryEnabled() const {
  const auto facts = host.facts();
  return facts.cloudState == CloudState::local_ahead && facts.helperOnline && host.projectFolder().isNotEmpty() &&
         facts.statusLoaded && !facts.projectHasChanges && !busyIn(facts, inProgress);
}

// Each check returns before begin(), so a refused start leaves the operation counter and the
// progress display untouched.
void CorvalenSyncFlow::start() {
  const auto facts = host.facts();
  if (facts.cloudState == CloudState::checking || busyIn(facts, inProgress)) return;
  if (!facts.accountConnected) {
    cloud.signIn();
    return;
  }
  const auto root = host.projectFolder();
  if (root.isEmpty()) return;
  if (unsavedChangesRefuse(facts)) {
    host.flash("Save a snapshot to sync.", CorvalenSeverity::warning, false, {});
    host.flowStateChanged();
    return;
  }
  const auto state = facts.cloudState;
  const bool upToDate = cloudStateIsUpToDate(state);
  // Applies only with a remote project id; without one the request is sent whatever the state.
  // With one, local_ahead goes through, while remote_newer stops here with "Get cloud snapshots
  // first."
  if (facts.hasRemoteProjectId && (upToDate || state == CloudState::empty || refusedByHistory(state))) {
    const juce::String text = upToDate                      ? "Everything up to date."
                              : state == CloudState::empty ? "Save a snapshot first."
                                                           : "Get cloud snapshots first.";
    host.flash(text, CorvalenSeverity::neutral, upToDate, {});
    host.flowStateChanged();
    return;
  }
  begin();
  host.flowStateChanged();
  // Must be read after begin(), which raises the counter. If it was 4, begin() makes it 5 and the
  // reply has to find 5; a stamp taken earlier would make every reply look stale.
  const auto stamp = operation;
  cloud.send(
      {"/cloud/sync", makeSyncCloudProjectPayload(root), corvalenCloudTransferTimeoutMs, false},
      [this, stamp](const CorvalenHelperResult& reply) {
        // The stamp is tested first, so a stale reply never reaches followLostReply(), which would
        // revive an upload that is already over.
        if (operation != stamp || followLostReply(reply)) return;
        // Ends the upload before the outcome is applied and shown, and raises the counter so that
        // this stamp is no longer valid.
        reset();
        cloud.apply(reply, CorvalenCloudReplyOrigin::sync);
        // Tested ahead of reply.ok so that a cancelled upload is not announced as synced.
        if (reply.cloudState == CloudState::sync_cancelled) {
          host.flash("Sync canceled. Nothing was published.", CorvalenSeverity::success, false, {});
          host.refresh(corvalenPoll::cloudStatus);
        } else if (reply.ok) {
          host.flash(syncedText(reply.syncedCheckpoints), CorvalenSeverity::success, true, {});
          if (reply.showProjectUrl && reply.projectUrl.trim().isNotEmpty()) {
            projectLink = reply.projectUrl.trim();
            projectLinkTicks = 2;
          }
        } else if (reply.cloudState == CloudState::incompatible && reply.warning.isNotEmpty()) {
          host.flash("Project mismatch detected.", CorvalenSeverity::warning, false, {});
          // The callback may be unset. A mismatch without a warning has no reason to pass on and
          // is shown as an ordinary failure.
          if (offerNewRemoteProject) offerNewRemoteProject(reply.warning);
        } else {
          showFailure(reply);
        }
        host.flowStateChanged();
      });
}

// Also clears what a previously followed upload left behind, so its lost reply and deadline cannot
// affect the new one.
void CorvalenSyncFlow::begin() {
  inProgress = true;
  awaitingReply = true;
  replyLost = false;
  followDeadlineMs = 0;
  lostReply = CorvalenHelperResult();
  cancelRequested = false;
  ++operation;
  display.uploadStarted();
}

// Returns true when the caller must stop, either because the reply belongs to another project,
// which changes nothing here, or because it counts as lost and polling takes over.
bool CorvalenSyncFlow::followLostReply(const CorvalenHelperResult& reply) {
  if (corvalenCloudResultIsForAnotherProject(reply, host.projectFolder(), host.generation())) return true;
  // Success, cancellation, error details or a history refusal each show that the helper gave a
  // real answer. A failure with none of these, such as a bare timeout, says nothing about how the
  // upload ended.
  if (reply.ok || reply.cloudState == CloudState::sync_cancelled || reply.errorDetails.isNotEmpty() ||
      refusedByHistory(reply.cloudState)) {
    return false;
  }
  // Lost: the upload may still be running in the helper; status polls follow it from here.
  awaitingReply = false;
  replyLost = true;
  followDeadlineMs = clock() + recoveryWindowMs;
  cancelRequested = false;
  inProgress = true;
  // Kept for endFollowed(), which reports this reply's HTTP status if the upload turns out to have
  // failed.
  lostReply = reply;
  ++operation;
  display.uploadFollowed("Checking upload status...");
  host.flowStateChanged();
  host.refresh(corvalenPoll::cloudStatus);
  return true;
}

// Raising the counter here makes a reply still on its way fall at the stamp test. The deadline is
// left as it is and cleared by the next begin().
void CorvalenSyncFlow::reset() {
  inProgress = false;
  awaitingReply = false;
  replyLost = false;
  cancelRequested = false;
  lostReply = CorvalenHelperResult();
  ++operation;
  display.uploadEnded();
}

// Only records the request and updates the display; inProgress stays set until a reply or a poll
// ends the upload.
void CorvalenSyncFlow::cancelling() {
  cancelRequested = true;
  display.uploadCancelling("Canceling cloud sync...");
}

// Lets go of the upload without a flash and, unlike reset(), without touching the display. Its
// reply is then dropped by the stamp test in start().
void CorvalenSyncFlow::abandon() {
  inProgress = false;
  ++operation;
}

// A poll can report an upload this flow did not start or no longer tracks. It is then followed as
// if its reply were lost, with an empty lostReply. While a direct reply is still awaited,
// replyLost is false and the deadline stays put.
void CorvalenSyncFlow::pollSaysSyncing() {
  if (!inProgress) {
    replyLost = true;
    lostReply = CorvalenHelperResult();
  }
  inProgress = true;
  if (replyLost) followDeadlineMs = clock() + recoveryWindowMs;
}

void CorvalenSyncFlow::endFollowed(const CorvalenHelperResult& poll, CloudState state) {
  // Copied first because reset() empties lostReply.
  const auto lost = lostReply;
  reset();
  if (cloudStateIsUpToDate(state)) {
    host.flash("Cloud sync complete.", CorvalenSeverity::success, true, {});
  } else if (state == CloudState::sync_cancelled) {
    host.flash("Sync canceled. Nothing was published.", CorvalenSeverity::success, false, {});
  } else if (lost.errorDetails.isNotEmpty()) {
    showFailure(lost);
  } else {
    // The poll itself may have succeeded, so its copy is marked failed and given the upload's HTTP
    // status. If the upload got 504 and the poll 200, the detail reads 504.
    auto failed = poll;
    failed.ok = false;
    failed.httpStatus = lost.httpStatus;
    showFailure(failed);
  }
}

// The helper's message is used only when details come with it; otherwise a general text stands in,
// which the history states replace with a more exact one.
void CorvalenSyncFlow::showFailure(const CorvalenHelperResult& reply) {
  juce::String summary = reply.errorDetails.isNotEmpty() && reply.message.isNotEmpty()
                             ? reply.message
                             : juce::String("Couldn't upload your snapshots. Your snapshots are safe. Try again.");
  juce::String code = "helper_response_unavailable";
  // A failure the helper mapped (its details are set) says in its own words why it was refused,
  // whatever state it names (a name another computer's idea holds reads remote_newer).
  const bool ownWords = reply.errorDetails.isNotEmpty() && reply.message.isNotEmpty();
  // Passing notSet sends the switch to its default, which keeps the helper's own summary.
  switch (ownWords ? CloudState::notSet : reply.cloudState) {
    case CloudState::remote_has_history:
    case CloudState::remote_newer:
      summary =
          "The cloud has snapshots this computer doesn't have yet. Get the cloud updates before uploading. Your "
          "local project and saved snapshots are safe.";
      code = "cloud_history_changed";
      break;
    case CloudState::diverged:
      summary =
          "Your local project and the cloud both have new snapshots. Review the cloud updates before uploading. "
          "Your local project and saved snapshots are safe.";
      code = "cloud_history_changed";
      break;
    default:
      break;
  }
  // Details from the helper are shown unchanged. Without them the text is built here: a diverged
  // reply with status 409 gives cloud_history_changed, then "HTTP status: 409" on the next line.
  const auto detail = reply.errorDetails.isNotEmpty()
                          ? reply.errorDetails
                          : "Pelmo upload: " + code + "\nHTTP status: " + juce::String(reply.httpStatus);
  host.flash(summary, CorvalenSeverity::error, false, detail, true);
}
