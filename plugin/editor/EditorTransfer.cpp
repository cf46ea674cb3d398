// The running transfer in the window: the flash line shows the stage the transfer display sets
// (in place, without a new flash) with the upload's Cancel, and the remaining time while it
// offers Cancel. Where the upload's preparation lengths are kept is the plug-in's preferences.
#include "plugin/editor/PluginEditor.h"
#include "plugin/editor/PluginPreferences.h"

CorvalenTransferProgress::PreparationLengths CorvalenAudioProcessorEditor::preparationLengths() {
  return {[] { return CorvalenPluginPreferences::uploadPreparationDurationMs(); },
          [](double durationMs) { CorvalenPluginPreferences::recordPreparationDuration(durationMs); }};
}

void CorvalenAudioProcessorEditor::showTransferStage() {
  const auto& stage = transferDisplay.stage;
  if (stage.revision == shownTransferStage) return;
  shownTransferStage = stage.revision;
  if (stage.startsUpload) cloudLink.confirmedAtMs = 0;
  if (stage.endsCancel) {
    if (flashLine.action() == CorvalenFlashLine::cancelTransfer) flashLine.show({}, CorvalenSeverity::neutral, false, {});
    return;
  }
  if (stage.text.isNotEmpty()) {
    // The stage replaces an error flash's text: that flash, and its expiry, are over.
    if (stage.replacesError && flashLine.severity() == CorvalenSeverity::error) flashLine.retire();
    if (stage.dropsProjectLink) {
      syncFlow.dropProjectLink();
      flashLine.forgetCopyText();
    }
    flashLine.showInPlace(stage.text);
  }
  if (stage.offersCancel) flashLine.offerCancel(stage.cancel.tooltip, stage.cancel.enabled);
  resized();
  repaint();
}

juce::String CorvalenAudioProcessorEditor::cloudRemainingTimeText() const {
  if (flashLine.action() != CorvalenFlashLine::cancelTransfer) return {};
  return transferDisplay.remainingTimeText();
}
