/*
 * Turns a save click, or another flow's request to save first, into a helper checkpoint call and
 * reports its outcome to the host. A click takes two steps: the guards are checked and the save is
 * marked running, then the caller hands the returned folder and note to the method that queues the
 * work. Both routes share the running flag, and the result callback clears it before it does
 * anything else. A result for a folder no longer shown is flashed but does not touch the note,
 * list or polls. The cloud state mapping stands apart from the flow and reads none of its state.
 */
#include "plugin/flows/SaveFlow.h"
#include "plugin/flows/DawTexts.h"

#include "plugin/cloud/CloudProgress.h"
#include "plugin/helper/HelperClient.h"

namespace {

// The states in which a project counts as linked even without a remembered remote id.
bool isLinkState(CloudState state) {
  switch (state) {
    case CloudState::linked:
    case CloudState::empty:
    case CloudState::first_push:
    case CloudState::remote_has_history:
    case CloudState::synced:
    case CloudState::pulled:
    case CloudState::local_ahead:
    case CloudState::remote_newer:
    case CloudState::diverged:
    case CloudState::incompatible:
    case CloudState::uncheckpointed_changes:
    case CloudState::sync_incomplete:
    case CloudState::pull_incomplete:
    case CloudState::sync_cancelled:
    case CloudState::syncing:
    case CloudState::pulling:
    case CloudState::linked_refresh_failed:
      return true;
    default:
      return false;
  }
}

// A new local snapshot adds something the remote lacks. If the remote already had unseen history,
// both sides have now moved, so remote_newer becomes diverged. States such as syncing or
// incompatible pass through the default unchanged.
CloudState stateAfterLocalSnapshot(CloudState state) {
  switch (state) {
    case CloudState::linked:
    case CloudState::empty:
      return CloudState::first_push;
    case CloudState::synced:
    case CloudState::pulled:
    case CloudState::safe:
    case CloudState::local_ahead:
    case CloudState::uncheckpointed_changes:
      return CloudState::local_ahead;
    case CloudState::remote_has_history:
    case CloudState::remote_newer:
      return CloudState::diverged;
    default:
      return state;
  }
}

}  // namespace

std::optional<CloudState> corvalenCloudStateAfterLocalSnapshot(bool hasRemoteProjectId, const juce::String& stateName,
                                                               CloudState state) {
  // With a remote id only the state name can unlink the project; without one only the state
  // counts. So safe with an id becomes local_ahead, while safe without an id gives no value,
  // because safe is not a link state.
  const bool linked =
      hasRemoteProjectId ? !corvalenCloudStateIsUnavailableLinkedProject(stateName) : isLinkState(state);
  if (!linked) return std::nullopt;
  return stateAfterLocalSnapshot(state);
}

std::optional<CorvalenSaveFlow::Request> CorvalenSaveFlow::click() {
  if (inFlight) return std::nullopt;
  const auto facts = host.facts();
  auto folder = host.projectFolder();
  // The folder is tested twice because the facts can report a project folder while the path itself
  // is blank.
  if (!facts.helperOnline || !facts.hasProjectFolder || !facts.statusLoaded || !facts.projectHasChanges ||
      folder.isEmpty()) {
    refuse();
    return std::nullopt;
  }
  begin();
  return Request{std::move(folder), host.facts().note};
}

// Asks the rule afresh, so the reason is the one that holds now and not the one last drawn.
// Tooltips carry no closing period; it is added here, giving "Not saved: No project changes to
// snapshot."
void CorvalenSaveFlow::refuse() {
  if (inFlight) return;
  const auto rule = control();
  host.flash(rule.enabled ? juce::String("Not saved.") : "Not saved: " + rule.tooltip + ".", CorvalenSeverity::warning,
             true, {});
}

void CorvalenSaveFlow::begin() {
  // Set before the host is told, so controls redrawn from that call already read the save as
  // running.
  inFlight = true;
  host.flowStateChanged();
  host.flash("Saving snapshot...", CorvalenSeverity::warning, false, {});
}

void CorvalenSaveFlow::save(const juce::String& folder, const juce::String& note) {
  // Folder and note are captured by value because the job may outlive the caller's strings. The
  // callback captures this, so the flow must still exist when the result arrives.
  host.runAsync([folder, note] { return CorvalenHelperClient::saveCheckpoint(folder, note); },
                [this](const CorvalenHelperResult& result) {
                  inFlight = false;
                  if (!result.ok) {
                    host.flash(result.message, CorvalenSeverity::error, false, "Could not save snapshot.");
                  } else {
                    flashSaved(result);
                    // A save of a folder the window has left since: its outcome is all that is
                    // shown; the note, list and cloud state belong to the folder shown now.
                    if (!host.resultIsForAnotherProject(result)) {
                      host.snapshotSaved(result.shortId);
                      host.refresh(corvalenPoll::ideas | corvalenPoll::cloudStatus | corvalenPoll::status |
                                   (host.facts().historyShown ? corvalenPoll::history : 0));
                    }
                  }
                  host.flowStateChanged();
                });
}

void CorvalenSaveFlow::saveThen(std::function<void()> continuation, std::function<void()> stopped,
                                const juce::String& missingInputMessage) {
  const auto folder = host.projectFolder();
  // Trimmed before the test, so a note of spaces counts as missing and nothing is queued or marked
  // running.
  const auto note = host.facts().note.trim();
  if (folder.isEmpty() || note.isEmpty()) {
    host.flash(missingInputMessage, CorvalenSeverity::warning, false, {});
    if (stopped) stopped();
    return;
  }
  begin();
  host.runAsync([folder, note] { return CorvalenHelperClient::saveCheckpoint(folder, note); },
                [this, continuation = std::move(continuation),
                 stopped = std::move(stopped)](const CorvalenHelperResult& result) {
                  inFlight = false;
                  if (result.ok && !host.resultIsForAnotherProject(result)) {
                    // The note and list are cleaned before the continuation, which may read them;
                    // the running flag is already down by then as well.
                    host.snapshotSaved(result.shortId);
                    host.refresh(corvalenPoll::cloudStatus);
                    if (continuation) continuation();
                    host.flowStateChanged();
                    return;
                  }
                  if (result.ok) {
                    // Saved, but for a folder the window has left: the action it was meant to
                    // lead to would now act on the wrong project.
                    flashSaved(result);
                  } else {
                    host.flash(result.message, CorvalenSeverity::error, false, "Could not save snapshot.");
                  }
                  if (stopped) stopped();
                  host.flowStateChanged();
                });
}

void CorvalenSaveFlow::flashSaved(const CorvalenHelperResult& result) {
  if (result.notices.isEmpty()) {
    host.flash(result.message, CorvalenSeverity::success, true, {});
    return;
  }
  // What the save left out is told with it, and stays until the producer has read it: a timed
  // flash would take it away before a long sentence is read.
  juce::StringArray sentences;
  // The message gets a closing period only if it lacks one, so it reads as a sentence before the
  // notices. With notices "A.", "  " and "B." the blank one is dropped and the text ends in "A.
  // B."
  const auto saved = result.message.trim();
  if (saved.isNotEmpty()) sentences.add(saved.endsWithChar('.') ? saved : saved + ".");
  for (const auto& notice : result.notices) {
    if (notice.trim().isNotEmpty()) sentences.add(notice.trim());
  }
  host.flash(sentences.joinIntoString(" "), CorvalenSeverity::warning, false, {});
}

CorvalenControlRule CorvalenSaveFlow::control() const {
  const auto facts = host.facts();
  const bool hasFolder = facts.hasProjectFolder && host.projectFolder().isNotEmpty();
  const bool hasNote = host.facts().note.trim().isNotEmpty();
  const bool hasChanges = facts.statusLoaded && facts.projectHasChanges;
  CorvalenControlRule rule;
  rule.enabled = facts.helperOnline && hasFolder && hasChanges && hasNote && !inFlight && !facts.ideaActionRunning &&
                 !facts.transferRunning;
  if (rule.enabled) {
    rule.tooltip = "Save a snapshot of the project";
  } else if (!facts.helperOnline) {
    rule.tooltip = "Helper is not connected";
  } else if (!hasFolder) {
    // The shared text ends in a period; dropping it keeps this tooltip in line with the others and
    // lets the refusal add its own.
    rule.tooltip = corvalenSaveProjectFirstText(facts.projectDAW).dropLastCharacters(1);
  } else if (!facts.statusLoaded) {
    rule.tooltip = facts.statusRequestInFlight ? "Checking project status" : "Could not load project status";
  } else if (facts.transferRunning) {
    rule.tooltip = "Finish the cloud transfer first";
  } else if (facts.projectHasChanges) {
    rule.tooltip = "Add a note describing what changed";
  } else {
    rule.tooltip = "No project changes to snapshot";
  }
  return rule;
}
