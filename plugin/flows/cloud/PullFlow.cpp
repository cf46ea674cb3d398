/*
 * Gets cloud snapshots into the project folder or into another one, and sets the pull button's
 * state and tooltip. A pull passes the guards in start(), may stop at a question whose answer
 * calls start() again, and otherwise sends one request whose reply is applied and flashed. When
 * that reply is lost, or a poll reports a pull this window did not start, the flow is followed
 * through status polls instead. The operation counter ties replies to their request: starting,
 * ending or following a pull raises it, which makes older replies stale.
 */
#include "plugin/flows/cloud/PullFlow.h"

#include <iterator>

#include "plugin/cloud/CloudReplies.h"
#include "plugin/flows/cloud/CloudControls.h"
#include "plugin/flows/cloud/CloudFlows.h"

namespace {

// How long a pull followed through polls may go without a poll saying it still runs.
constexpr double pullRecoveryWindowMs = 60000;

// linked, remote_has_history, local_ahead, remote_newer, diverged, incompatible,
// uncheckpointed_changes and pull_incomplete.
bool isPullable(CloudState state) {
  // Bit n of the mask stands for the state with value n. Diverged is 9: 0x2f89 shifted right by 9
  // is 23, odd, so it can be pulled; synced is 4: the shift gives 760, even, so it cannot. The
  // bound of 14 also keeps the shift within the width of an int. The mask depends on the order of
  // CloudState and must change with it.
  const auto value = static_cast<int>(state);
  return value < 14 && ((0x2f89 >> value) & 1) != 0;
}

// The pull button per cloud state where a pull can run: whether it is the next step, and the
// tooltip once every other condition holds.
struct PullStateRule {
  bool accent;
  const char* tooltip;
};

constexpr const char* checkSnapshots = "Check cloud snapshots.";
constexpr const char* noCloudSnapshots = "No cloud snapshots yet.";
constexpr const char* everythingUpToDate = "Everything up to date.";

// Indexed by CloudState; the last row is every state from unlinked on.
const PullStateRule pullStateRules[] = {
    {false, checkSnapshots},           // linked
    {false, noCloudSnapshots},         // empty
    {false, noCloudSnapshots},         // first_push
    {true, "Get cloud snapshots."},    // remote_has_history
    {false, everythingUpToDate},       // synced
    {false, everythingUpToDate},       // pulled
    {false, everythingUpToDate},       // safe
    {false, checkSnapshots},           // local_ahead
    {true, "Get cloud snapshots."},    // remote_newer
    {false, "Review cloud changes."},  // diverged
    {false, "Review cloud project."},  // incompatible
    {false, "Review pull options."},   // uncheckpointed_changes
    {false, "Finish sync first."},     // sync_incomplete
    {false, "Finish pull."},           // pull_incomplete
    {false, checkSnapshots},           // sync_cancelled
    {false, checkSnapshots},           // syncing
    {false, checkSnapshots},           // pulling
    {false, checkSnapshots},           // linked_refresh_failed
    {false, checkSnapshots},           // unlinked and every later state but checking
};

const PullStateRule& pullRuleFor(CloudState state) {
  static const PullStateRule checking{false, ""};
  // Handled before the table, where it would land in the shared last row and get a tooltip about
  // checking snapshots.
  if (state == CloudState::checking) return checking;
  const auto index = static_cast<size_t>(state);
  constexpr size_t last = std::size(pullStateRules) - 1;
  // The table has 19 rows, so last is 18: linked_refresh_failed (17) has its own row, and higher
  // values all end up on row 18.
  return pullStateRules[index < last ? index : last];
}

juce::String pulledText(const CorvalenHelperResult& r) {
  // A project root means that a pulled project is being opened, which matters more to the user
  // than the object count.
  if (r.projectRoot.isNotEmpty()) return "Opening pulled cloud project.";
  if (r.downloadedObjects == 1) return "Pulled 1 cloud object.";
  if (r.downloadedObjects > 1) return "Pulled " + juce::String(r.downloadedObjects) + " cloud objects.";
  return "Cloud snapshots are current.";
}

juce::MessageBoxOptions warning(const juce::String& title, const juce::String& message,
                                const juce::StringArray& buttons) {
  auto options = juce::MessageBoxOptions()
                     .withIconType(juce::MessageBoxIconType::WarningIcon)
                     .withTitle(title)
                     .withMessage(message);
  for (const auto& button : buttons) options = options.withButton(button);
  return options;
}

// The lists a pull may have changed (it moves refs and makes ideas): the ideas, and the list shown.
int listsShown(const CorvalenWindowFacts& facts) {
  return corvalenPoll::ideas | (facts.historyShown ? corvalenPoll::history : corvalenPoll::status);
}

}  // namespace

// A missing account does not disable the entries, because start() answers that case by signing in.
bool CorvalenPullFlow::menuEntriesEnabled() const {
  const auto facts = host.facts();
  return isPullable(facts.cloudState) && host.projectFolder().isNotEmpty() && facts.helperOnline &&
         !facts.transferRunning && !inProgress && !facts.ideaActionRunning;
}

CorvalenSplitControlRule CorvalenPullFlow::control() const {
  const auto facts = host.facts();
  const auto& row = pullRuleFor(facts.cloudState);
  const auto c = corvalenCloudButtonConditions(facts, host.projectFolder());
  const bool busy = facts.cloudState == CloudState::checking || facts.transferRunning || inProgress;

  auto rule = corvalenCloudSplitRule(c, isPullable(facts.cloudState), row.accent, busy, facts.ideaActionRunning);

  // Tooltips go by priority: reasons shared with the other cloud button, then a missing remote or
  // a running transfer, and the state's own row only when nothing else applies.
  auto common = corvalenSharedCloudTooltip(facts, c, "pulling");
  if (common.isEmpty()) {
    if (!c.shown) {
      common = "Create or connect a remote project first.";
    } else if (busy) {
      // Reached without a transfer only while the state is checking or a transfer other than an
      // upload is running outside this flow.
      common = inProgress || facts.uploadRunning ? "Transfer in progress." : "Checking cloud snapshots.";
    }
  }
  rule.action.tooltip = common.isNotEmpty() ? common : juce::String(row.tooltip);
  rule.menu.tooltip = common.isNotEmpty() ? common : juce::String("More update options.");
  return rule;
}

// An empty destination means pulling into the current project folder. The two flags carry answers
// already given: the first allows unsaved project changes to be overwritten, the second confirms
// replacing diverged local snapshots. The prompts call back in here, so every guard runs again
// after the user has answered.
void CorvalenPullFlow::start(const juce::String& destination, bool allowUncheckpointedChanges,
                             bool overwriteConfirmed) {
  const auto facts = host.facts();
  if (facts.cloudState == CloudState::checking || inProgress || facts.transferRunning) return;
  if (!facts.accountConnected) {
    cloud.signIn();
    return;
  }
  const auto root = host.projectFolder();
  if (root.isEmpty()) return;
  const auto state = facts.cloudState;
  // The state is held against the pull only when a remote id is known; without one the request
  // goes out and the helper decides.
  if (facts.hasRemoteProjectId && !isPullable(state)) {
    const bool current = cloudStateIsUpToDate(state);
    const juce::String text = state == CloudState::empty || state == CloudState::first_push ? "No cloud snapshots yet."
                              : state == CloudState::sync_incomplete                        ? "Finish sync first."
                                                                     : "Everything up to date.";
    host.flash(text, CorvalenSeverity::neutral, current, {});
    host.flowStateChanged();
    return;
  }
  const auto target = destination.trim();
  // Getting the latest here would replace local snapshots the cloud lacks: ask first.
  if (state == CloudState::diverged && target.isEmpty() && !allowUncheckpointedChanges && !overwriteConfirmed) {
    askWhenDiverged();
    return;
  }
  beginDownload("Preparing download");
  // Read after beginDownload, which has just raised the counter; an earlier read would make this
  // pull's own reply look stale.
  const auto stamp = operation;
  cloud.send(
      {"/cloud/pull", makeCloudPullPayload(root, target, allowUncheckpointedChanges), corvalenCloudTransferTimeoutMs,
       false},
      [this, stamp, target, allowUncheckpointedChanges](const CorvalenHelperResult& reply) {
        // The reply's project root names the pulled folder, which may be another: only the stamp counts.
        if (operation != stamp || host.resultIsForAnotherProject(reply)) return;
        applyReply(reply, target, allowUncheckpointedChanges);
      });
}

void CorvalenPullFlow::applyReply(const CorvalenHelperResult& reply, const juce::String& target,
                                  bool allowUncheckpointedChanges) {
  // Nothing came back: the pull may go on in the helper, moving refs and opening the DAW.
  if (corvalenCloudReplyLost(reply)) {
    // Returns before reset(), so the pull stays in progress and the display keeps following it.
    followThroughPolls();
    return;
  }
  // Ended before the reply is applied, so that whatever the new cloud state triggers no longer
  // sees a pull running.
  reset();
  cloud.apply(reply, CorvalenCloudReplyOrigin::userAction);
  if (reply.ok) {
    // The reply tells the state status gives after the pull: local snapshots still to sync, or a
    // cloud with nothing in it, read as the helper's own sentence.
    const bool ownSentence = reply.cloudState == CloudState::cloud_empty ||
                             reply.cloudState == CloudState::local_ahead ||
                             reply.cloudState == CloudState::first_push || reply.cloudState == CloudState::empty;
    if (reply.warning.isNotEmpty()) {
      // Where the local snapshots went, or why nothing opened: kept until replaced.
      host.flash(corvalenCloudTextWithWarnings(reply.message, reply.warning), CorvalenSeverity::warning, false, {});
    } else if (ownSentence) {
      host.flash(reply.message, CorvalenSeverity::neutral, true, {});
    } else {
      host.flash(pulledText(reply), CorvalenSeverity::success, true, {});
    }
    host.refresh(listsShown(host.facts()));
    host.refresh(corvalenPoll::cloudStatus);
  } else {
    // The dialogs prefer the warning over the message; the general failure below passes on the
    // message as its details.
    const auto text = reply.warning.isNotEmpty() ? reply.warning : reply.message;
    if (reply.cloudState == CloudState::incompatible) {
      host.flash("Project mismatch detected.", CorvalenSeverity::warning, false, {});
      host.askDialog(warning("Project mismatch detected", text, {"OK"}), nullptr);
    } else if (reply.cloudState == CloudState::diverged) {
      host.flash("Local and cloud both changed.", CorvalenSeverity::warning, false, {});
      host.askDialog(warning("Local and cloud both changed", text, {"OK"}), nullptr);
    } else if (reply.cloudState == CloudState::uncheckpointed_changes && target.isEmpty() &&
               !allowUncheckpointedChanges) {
      // Asked only for a pull into this project that did not yet allow such changes. If the helper
      // still reports them after "Overwrite here", the general error is shown instead of the same
      // question again.
      askWithProjectChanges();
    } else {
      host.flash("Could not get cloud updates.", CorvalenSeverity::error, false, reply.message);
    }
  }
  host.flowStateChanged();
}

void CorvalenPullFlow::beginDownload(const juce::String& flashText) {
  inProgress = true;
  replyLost = false;
  ++operation;
  display.downloadStarted(flashText);
  host.flowStateChanged();
}

// Raising the counter here also silences a reply still on its way, so ending a pull early needs no
// separate cancel of its callback.
void CorvalenPullFlow::reset() {
  inProgress = false;
  replyLost = false;
  ++operation;
  display.downloadEnded();
}

// Like reset(), but leaves the transfer display as it is.
void CorvalenPullFlow::abandon() {
  inProgress = false;
  replyLost = false;
  ++operation;
}

// The raised counter makes a late reply to the lost request stale, so the pull cannot end twice,
// once by that reply and once by a poll. The status refresh asks for the first poll at once.
void CorvalenPullFlow::followThroughPolls() {
  inProgress = true;
  replyLost = true;
  followDeadlineMs = clock() + pullRecoveryWindowMs;
  ++operation;
  display.downloadFollowed("Checking download status...");
  host.flowStateChanged();
  host.refresh(corvalenPoll::cloudStatus);
}

void CorvalenPullFlow::pollSaysPulling(bool uploadRunning) {
  // A running pull is not marked again, so one still waiting for its own reply keeps replyLost
  // false. While an upload runs, no pull is adopted.
  if (!inProgress && !uploadRunning) {
    inProgress = true;
    replyLost = true;
  }
  // Each such poll moves the deadline on: one at clock 5000 sets it to 65000.
  if (followedThroughPolls()) followDeadlineMs = clock() + pullRecoveryWindowMs;
}

// A poll gives the state after the pull but not what was downloaded, so the text stays general.
// Local_ahead and first_push count as success: the pull is done and local snapshots merely remain
// to be synced.
void CorvalenPullFlow::endFollowed(const CorvalenHelperResult& poll) {
  reset();
  switch (poll.cloudState) {
    case CloudState::synced:
    case CloudState::pulled:
    case CloudState::safe:
    case CloudState::local_ahead:
    case CloudState::first_push:
    case CloudState::cloud_empty:
      host.flash("Cloud pull complete.", CorvalenSeverity::success, true, {});
      break;
    default:
      host.flash("Could not get cloud updates.", CorvalenSeverity::error, false, poll.message);
      break;
  }
  // The poll is the cloud status itself.
  host.refresh(listsShown(host.facts()));
  host.flowStateChanged();
}

void CorvalenPullFlow::chooseDestination() {
  host.chooseFolder(CorvalenChooserSlot::cloud, "Choose where to open the cloud project",
                    juce::File::getSpecialLocation(juce::File::userDesktopDirectory),
                    juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectDirectories |
                        juce::FileBrowserComponent::warnAboutOverwriting,
                    [this](const juce::File& chosen) {
                      const auto path = chosen.getFullPathName();
                      // Closing the chooser without a choice gives an empty File, which is
                      // reported as a cancel.
                      if (chosen != juce::File() && path.isNotEmpty()) {
                        // With a destination set, start() skips the diverged question, and a reply
                        // about unsaved changes does not open the pull options again.
                        start(path, false);
                      } else {
                        host.flash("Pull cancelled.", CorvalenSeverity::neutral, true, {});
                      }
                    });
}

// Reached from a reply and not from start(): the helper found the unsaved changes and refused the
// pull, so a choice here sends a new request.
void CorvalenPullFlow::askWithProjectChanges() {
  host.flash("Review pull options.", CorvalenSeverity::warning, false, {});
  host.askDialog(warning("Review pull",
                         "This project has changes that are not saved as a Pelmo snapshot. Open the cloud version in "
                         "a new project, overwrite this project, or cancel.",
                         {"Open new project", "Overwrite here", "Cancel"}),
                 [this](int result, const juce::String&) {
                   if (result == 1) {
                     chooseDestination();
                   } else if (result == 2) {
                     // Allowing the unsaved changes to go also skips the diverged question, should
                     // the state have become diverged by now.
                     start({}, true);
                   } else {
                     host.flash("Pull cancelled.", CorvalenSeverity::neutral, true, {});
                   }
                 });
}

void CorvalenPullFlow::askWhenDiverged() {
  host.flash("Local and cloud both changed.", CorvalenSeverity::warning, false, {});
  host.askDialog(
      warning("Local and cloud both changed",
              "Getting the latest here replaces this project folder with the cloud latest; your local snapshots that "
              "the cloud does not have are kept as an idea of their own. Publish them as an alternate idea first, "
              "open the cloud latest in another folder, or overwrite this project.",
              {"Publish local as alternate", "Open in another folder", "Overwrite here", "Cancel"}),
      [this](int result, const juce::String&) {
        if (result == 1) {
          // Passing true lets the publication accept the diverged state. The pull is not resumed
          // afterwards; the user starts it again.
          publish.ask(true);
        } else if (result == 2) {
          chooseDestination();
        } else if (result == 3) {
          // Confirms only the loss of diverged snapshots. Unsaved project changes are still not
          // allowed, so the helper can refuse and bring up the pull options.
          start({}, false, true);
        } else {
          host.flash("Pull cancelled.", CorvalenSeverity::neutral, true, {});
        }
      });
}
