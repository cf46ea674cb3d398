// The running transfer in the window: the flash line shows the stage the transfer display sets
// (in place, without a new flash) with the upload's Cancel, and the remaining time while it
// offers Cancel. Where the upload's preparation lengths are kept is the plug-in's preferences.
#include "plugin/editor/EditorCloudSupport.h"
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
    if (flashAction == 2) setFlashMessage({}, CorvalenSeverity::neutral, false, {});
    return;
  }
  if (stage.text.isNotEmpty()) {
    // The stage replaces an error flash's text: that flash, and its expiry, are over.
    if (stage.replacesError && flashSeverity == CorvalenSeverity::error) ++flashRevision;
    if (stage.dropsProjectLink) {
      syncFlow.dropProjectLink();
      flashCopyText = {};
    }
    corvalenSetCloudFlashText(*this, stage.text);
  }
  if (stage.offersCancel) corvalenShowCloudCancelAction(*this, stage.cancel.tooltip, stage.cancel.enabled);
  resized();
  repaint();
}

juce::String CorvalenAudioProcessorEditor::cloudRemainingTimeText() const {
  if (flashAction != 2) return {};
  return transferDisplay.remainingTimeText();
}
