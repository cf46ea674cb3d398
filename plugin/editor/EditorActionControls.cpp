// The save, restore, history and update buttons: whether each is visible and enabled, what it
// says and why it is disabled (the first failing condition, in a fixed order).
#include "plugin/editor/PluginEditor.h"
#include "plugin/host/PluginProcessor.h"

void CorvalenAudioProcessorEditor::updateSaveButton() {
  const auto rule = saveFlow.control();
  saveSnapshotButton.setEnabled(rule.enabled);
  saveSnapshotButton.setTooltip(rule.tooltip);
}

void CorvalenAudioProcessorEditor::updateRestoreButton() {
  const auto rule = restoreFlow.control();
  restoreButton.setEnabled(rule.enabled);
  // Read before setVisible, because the status list is laid out again only when the button really
  // appeared or went.
  const bool wasVisible = restoreButton.isVisible();
  restoreButton.setVisible(rule.visible);
  restoreButton.setTooltip(rule.tooltip);
  restoreButton.repaint();
  if (wasVisible != rule.visible) {
    statusList->resized();
    statusList->repaint();
  }
}

void CorvalenAudioProcessorEditor::updateHistoryButton() {
  historyButton.getProperties().set("variant", viewMode == history ? "active" : "ghost");
  if (historyButton.getButtonText().isNotEmpty()) historyButton.setButtonText({});
  historyButton.setEnabled(helperOnline && hasProjectFolder && !ideaFlow.running);
  historyButton.repaint();
}

void CorvalenAudioProcessorEditor::updateUpdateButton() {
  const bool wasVisible = updateButton.isVisible();
  const auto oldText = updateButton.getButtonText();
  // Worked out from the update flow alone and apart from the text below, so a pending restart does
  // not by itself make the button visible.
  const bool visible = updateFlow.available() || updateFlow.installInFlight() || updateFlow.restartRequired();
  juce::String text, tooltip;
  // A void value means no icon. Only the offered state fills it, so writing it at the end also
  // removes a rocket left from an earlier refresh.
  juce::var icon;
  bool enabled = false;
  // Has to come first: restartRequired can still hold while the script runs, and its branch would
  // offer an enabled "Restart DAW" again.
  if (dawRestart.pending()) {
    text = "Restarting DAW...";
    tooltip = "Save your work in your DAW if prompted. Canceling quit keeps your DAW open.";
  } else if (updateFlow.installInFlight()) {
    text = "Installing update...";
    tooltip = "Installing the latest Pelmo update.";
  } else if (updateFlow.restartRequired()) {
    text = "Restart DAW";
    enabled = true;
    tooltip = updateFlow.latestVersion().isNotEmpty() ? "Restart your DAW to use Pelmo " + updateFlow.latestVersion()
                                         : juce::String("Restart your DAW to use the updated version.");
  } else {
    text = "Update available";
    icon = "rocket";
    // This branch is also reached when nothing is offered; the button is then both disabled and
    // hidden.
    enabled = updateFlow.available();
    tooltip = updateFlow.latestVersion().isNotEmpty() ? "Install Pelmo " + updateFlow.latestVersion()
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
  // A new text can need another width, so either change lays out the whole window, while a refresh
  // that changes nothing skips that work.
  if (wasVisible != visible || oldText != text) {
    resized();
    repaint();
  }
}
