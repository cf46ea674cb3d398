// Saving a snapshot: the save control's click (`createSnapshot`) and the save that the idea
// flows run before they create or switch an idea (`saveSnapshotThen`). A saved snapshot leaves
// the change list clean and moves the cloud state to one that says there is something new to
// upload, until the next status and cloud polls answer.
#include "plugin/editor/PluginEditor.h"
#include "plugin/flows/FlowColours.h"
#include "plugin/helper/HelperClient.h"
#include "plugin/host/PluginProcessor.h"

namespace {

const char* const cleanStatusMessage = "No saved project changes yet.\nSave in Ableton to refresh this list.";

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

void CorvalenAudioProcessorEditor::createSnapshot() {
  if (snapshotInFlight) return;
  if (!helperOnline || !hasProjectFolder || !statusLoaded || !projectHasChanges) return;
  const auto folder = audioProcessor.projectFolder.trim();
  if (folder.isEmpty()) return;
  beginSnapshotSave();
  workflows->saveSnapshot(*this, folder, snapshotNoteEditor.getText());
}

void CorvalenAudioProcessorEditor::beginSnapshotSave() {
  snapshotInFlight = true;
  updateSyncButton();
  setFlashMessage("Saving snapshot...", corvalenFlash::amber, false, {});
  updateSaveButton();
}

void CorvalenAudioProcessorEditor::queueSnapshotSave(const juce::String& folder, const juce::String& note) {
  runAsync([folder, note] { return CorvalenHelperClient::saveCheckpoint(folder, note); },
           [this](const CorvalenHelperResult& result) {
             snapshotInFlight = false;
             updateSyncButton();
             if (!result.ok) {
               setFlashMessage(result.message, corvalenFlash::red, false, "Could not save snapshot.");
             } else {
               setFlashMessage(result.message, corvalenFlash::teal, true, {});
               // A save of a folder the window has left since: its outcome is all that is
               // shown; the note, list and cloud state belong to the folder shown now.
               if (!resultIsForAnotherProject(result)) {
                 applyLocalSnapshot(result.shortId);
                 requestIdeas();
                 requestCloudStatus(false);
                 requestStatus();
                 if (viewMode == history) requestHistory();
               }
             }
             updateSaveButton();
           });
}

void CorvalenAudioProcessorEditor::saveSnapshotThen(std::function<void()> continuation,
                                                    const juce::String& missingInputMessage) {
  const auto folder = audioProcessor.projectFolder.trim();
  const auto note = snapshotNoteEditor.getText().trim();
  if (folder.isEmpty() || note.isEmpty()) {
    setFlashMessage(missingInputMessage, corvalenFlash::amber, false, {});
    finishIdeaAction();
    return;
  }
  beginSnapshotSave();
  runAsync([folder, note] { return CorvalenHelperClient::saveCheckpoint(folder, note); },
           [this, continuation = std::move(continuation)](const CorvalenHelperResult& result) {
             snapshotInFlight = false;
             updateSyncButton();
             if (result.ok && !resultIsForAnotherProject(result)) {
               applyLocalSnapshot(result.shortId);
               requestCloudStatus(false);
               if (continuation) continuation();
               updateSaveButton();
               return;
             }
             if (result.ok) {
               // Saved, but for a folder the window has left: the action it was meant to lead
               // to would now act on the wrong project.
               setFlashMessage(result.message, corvalenFlash::teal, true, {});
             } else {
               setFlashMessage(result.message, corvalenFlash::red, false, "Could not save snapshot.");
             }
             finishIdeaAction();
             updateSaveButton();
           });
}

void CorvalenAudioProcessorEditor::applyLocalSnapshot(const juce::String& shortId) {
  // Keys the page sent before the save finished were typed before it: the save clears them too.
  applyPendingWebNote();
  snapshotNoteEditor.setText({}, juce::dontSendNotification);
  audioProcessor.pendingSnapshotNote = {};
  markCurrentStatusClean(shortId);
  markCloudStateAfterLocalSnapshot();
}

void CorvalenAudioProcessorEditor::markCurrentStatusClean(const juce::String& shortId) {
  statusLoaded = true;
  projectHasChanges = false;
  statusRows.clear();
  statusSubtitle = shortId.isNotEmpty() ? "since " + shortId : juce::String("since last snapshot");
  statusEmptyMessage = cleanStatusMessage;
  if (viewMode == status) configureStatusList(statusEmptyMessage, statusRows);
  updateSyncButton();
  updatePullButton();
}

void CorvalenAudioProcessorEditor::markCloudStateAfterLocalSnapshot() {
  const bool linked = cloudRemote.projectId.isNotEmpty()
                          ? !corvalenCloudStateIsUnavailableLinkedProject(cloudStateName)
                          : isLinkState(cloudState);
  if (!linked) return;
  cloudStateConfirmedAtMs = 0;
  const auto next = stateAfterLocalSnapshot(cloudState);
  if (next != cloudState) {
    cloudState = next;
    cloudStateName = corvalenStateDetail::stateName(cloudStateNames, next);
  }
  cloudStateMessage = {};
  updateSyncButton();
  updatePullButton();
}

void CorvalenAudioProcessorEditor::finishIdeaAction() {
  pendingIdeaId = {};
  pendingIdeaName = {};
  ideaActionInFlight = false;
  updateSyncButton();
  updateIdeaSelector();
  updateSaveButton();
  updateRestoreButton();
  // A tick may have disabled History while the idea action ran.
  updateHistoryButton();
}
