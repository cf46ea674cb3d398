// The save, restore, history and update buttons: whether each is visible and enabled, what it
// says and why it is disabled (the first failing condition, in a fixed order).
#include "plugin/editor/PluginEditor.h"
#include "plugin/host/PluginProcessor.h"

void CorvalenAudioProcessorEditor::updateSaveButton() {
  const bool hasFolder = hasProjectFolder && audioProcessor.projectFolder.trim().isNotEmpty();
  const bool hasNote = snapshotNoteEditor.getText().trim().isNotEmpty();
  const bool hasChanges = statusLoaded && projectHasChanges;
  const bool transferRunning = cloudProjectRequestInFlight || cloudSyncInProgress || cloudPullInProgress;
  const bool enabled = helperOnline && hasFolder && hasChanges && hasNote && !snapshotInFlight &&
                       !ideaActionInFlight && !transferRunning;
  saveSnapshotButton.setEnabled(enabled);
  juce::String tooltip;
  if (enabled) {
    tooltip = "Save a snapshot of the project";
  } else if (!helperOnline) {
    tooltip = "Helper is not connected";
  } else if (!hasFolder) {
    tooltip = "Save this Ableton project first";
  } else if (!statusLoaded) {
    tooltip = statusRequestInFlight ? "Checking project status" : "Could not load project status";
  } else if (transferRunning) {
    tooltip = "Finish the cloud transfer first";
  } else if (projectHasChanges) {
    tooltip = "Add a note describing what changed";
  } else {
    tooltip = "No project changes to snapshot";
  }
  saveSnapshotButton.setTooltip(tooltip);
}

void CorvalenAudioProcessorEditor::updateRestoreButton() {
  const auto* entry = findCheckpointByID(selectedCheckpointId);
  const bool transferRunning = cloudProjectRequestInFlight || cloudSyncInProgress || cloudPullInProgress;
  const bool enabled = helperOnline && hasProjectFolder && entry != nullptr && viewMode == history &&
                       !restoreInFlight && !ideaActionInFlight && !transferRunning;
  const bool visible = showingCheckpointChanges && entry != nullptr && viewMode == history;
  restoreButton.setEnabled(enabled);
  const bool wasVisible = restoreButton.isVisible();
  restoreButton.setVisible(visible);
  juce::String tooltip;
  if (enabled) {
    tooltip = "Restore the selected snapshot to a folder";
  } else if (viewMode != history) {
    tooltip = "Open History to pick a snapshot to restore";
  } else if (entry == nullptr) {
    tooltip = "Select a snapshot in History first";
  } else if (transferRunning) {
    tooltip = "Finish the cloud transfer first";
  }
  restoreButton.setTooltip(tooltip);
  restoreButton.repaint();
  if (wasVisible != visible) {
    statusList->resized();
    statusList->repaint();
  }
}

void CorvalenAudioProcessorEditor::updateHistoryButton() {
  historyButton.getProperties().set("variant", viewMode == history ? "active" : "ghost");
  if (historyButton.getButtonText().isNotEmpty()) historyButton.setButtonText({});
  historyButton.setEnabled(helperOnline && hasProjectFolder && !ideaActionInFlight);
  historyButton.repaint();
}

void CorvalenAudioProcessorEditor::updateUpdateButton() {
  const bool wasVisible = updateButton.isVisible();
  const auto oldText = updateButton.getButtonText();
  const bool visible = updateAvailable || updateInstallInFlight || updateRestartRequired;
  juce::String text, tooltip;
  juce::var icon;
  bool enabled = false;
  if (dawRestartPending) {
    text = "Restarting DAW...";
    tooltip = "Save your work in your DAW if prompted. Canceling quit keeps your DAW open.";
  } else if (updateInstallInFlight) {
    text = "Installing update...";
    tooltip = "Installing the latest Pelmo update.";
  } else if (updateRestartRequired) {
    text = "Restart DAW";
    enabled = true;
    tooltip = latestVersion.isNotEmpty() ? "Restart your DAW to use Pelmo " + latestVersion
                                         : juce::String("Restart your DAW to use the updated version.");
  } else {
    text = "Update available";
    icon = "rocket";
    enabled = updateAvailable;
    tooltip = latestVersion.isNotEmpty() ? "Install Pelmo " + latestVersion
                                         : juce::String("Install the latest Pelmo update.");
  }
  if (oldText != text) {
    updateButton.setButtonText(text);
    updateButton.repaint();
  }
  updateButton.getProperties().set("leadingIcon", icon);
  updateButton.setEnabled(enabled);
  updateButton.setTooltip(tooltip);
  updateButton.setVisible(visible);
  updateButton.repaint();
  if (wasVisible != visible || oldText != text) {
    resized();
    repaint();
  }
}
