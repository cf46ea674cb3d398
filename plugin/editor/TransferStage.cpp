/*
 * Carries each new stage of the transfer display over to the flash line, and supplies the
 * preference-backed preparation lengths. The stage's revision tells show whether there is anything
 * new, so repeated calls are harmless.
 */
#include "plugin/editor/TransferStage.h"

#include "plugin/editor/PluginPreferences.h"

CorvalenTransferProgress::PreparationLengths CorvalenTransferStage::preparationLengths() {
  return {[] { return CorvalenPluginPreferences::uploadPreparationDurationMs(); },
          [](double durationMs) { CorvalenPluginPreferences::recordPreparationDuration(durationMs); }};
}

void CorvalenTransferStage::show() {
  const auto& stage = flows.display.stage;
  if (stage.revision == shownStage) return;
  shownStage = stage.revision;
  if (stage.startsUpload) flows.link.confirmedAtMs = 0;
  if (stage.endsCancel) {
    // Clears the line only while it still offers Cancel, so a message that has since replaced it
    // stays.
    if (flash.action() == CorvalenFlashLine::cancelTransfer) flash.show({}, CorvalenSeverity::neutral, false, {});
    return;
  }
  if (stage.text.isNotEmpty()) {
    // The stage replaces an error flash's text: that flash, and its expiry, are over.
    if (stage.replacesError && flash.severity() == CorvalenSeverity::error) flash.retire();
    // The sync flow's pending link and the flash's copy text go together, before the new text
    // shows.
    if (stage.dropsProjectLink) {
      flows.sync.dropProjectLink();
      flash.forgetCopyText();
    }
    flash.showInPlace(stage.text);
  }
  if (stage.offersCancel) flash.offerCancel(stage.cancel.tooltip, stage.cancel.enabled);
  if (changed) changed();
}

juce::String CorvalenTransferStage::remainingTimeText() const {
  if (flash.action() != CorvalenFlashLine::cancelTransfer) return {};
  return flows.display.remainingTimeText();
}
