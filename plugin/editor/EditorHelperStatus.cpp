// What the window does with each health result (online or not, a helper of another version
// restarted at most twice, a launch failure flashed once per message), shown on the account chip.
#include "plugin/account/AccountSession.h"
#include "plugin/flows/DawTexts.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/helper/HelperPortHolder.h"
#include "plugin/host/PluginProcessor.h"
#include "plugin/runtime/HostDaw.h"

namespace {

const char* const outOfSyncText = "Pelmo helper is out of sync.";
const char* const reconnectingText = "Reconnecting Pelmo helper...";
const char* const reconnectedText = "Pelmo helper reconnected.";

// The health check's sentence, or the one that also says what to do (naming whichever DAW).
bool isOutOfSyncText(const juce::String& text) { return text.startsWith(outOfSyncText); }

}  // namespace

void CorvalenAudioProcessorEditor::updateHelperStatus(const CorvalenHelperResult& result) {
  helperStatusKnown = true;
  healthPoll.inFlight = false;
  const bool outOfSync = isOutOfSyncText(result.message);
  if (!outOfSync) helperRestartFlow.mismatchGone();
  const bool wasOnline = helperOnline;

  if (result.ok) {
    if (helperRestartFlow.attempts() >= 1) {
      if (!updateFlow.restartRequired()) updateFlow.withdrawOffer();
      const auto flash = flashLine.text();
      if (flash == reconnectingText || isOutOfSyncText(flash)) {
        flashLine.show(reconnectedText, CorvalenSeverity::success, true, {});
      }
    }
    helperRestartFlow.helperHealthy();
    if (lastHelperFailureMessage.isNotEmpty()) {
      if (flashLine.text() == lastHelperFailureMessage) {
        flashLine.show(reconnectedText, CorvalenSeverity::success, true, {});
      }
      lastHelperFailureMessage = {};
    }
  } else if (outOfSync && helperRestartFlow.attempts() <= 1) {
    if (!helperRestartFlow.inFlight()) requestHelperRestartForVersionMismatch();
    return;
  } else {
    if (outOfSync) {
      updateFlow.withdrawOffer();
      if (!(updateFlow.restartRequired() && flashLine.text() != reconnectingText)) {
        flashLine.show(corvalenOutOfSyncReinstallText(corvalenDawName(windowDAW())), CorvalenSeverity::warning, false, {});
      }
    }
    if (result.message.contains("reinstall Pelmo")) {
      if (lastHelperFailureMessage != result.message) {
        flashLine.show(result.message, CorvalenSeverity::error, false,
                        result.message.contains("not found at") ? "Pelmo helper is missing. Reinstall Pelmo."
                                                                : "Pelmo helper could not start.");
      }
      lastHelperFailureMessage = result.message;
    }
  }

  const bool becameOnline = result.ok && !wasOnline;
  helperOnline = result.ok;
  helperPortHolderMessage =
      !result.ok && result.message.startsWith(corvalenUnverifiedHelperText) ? result.message : juce::String();
  updateConnectionPill();
  cloudButtons.updateRemoteProject();
  if (helperOnline != wasOnline) updateIdeaSelector();
  updateSaveButton();
  updateRestoreButton();
  updateHistoryButton();
  updateUpdateButton();
  cloudButtons.updateSync();

  if (!helperOnline) return;
  if (becameOnline) {
    updateFlow.check();
    accountSession->refresh(false);
    requestCloudStatus(true);
    requestProjectDetection();
    if (hasProjectFolder) {
      requestIdeas();
      requestStatus();
      requestHistory();
    }
  } else {
    accountSession->refresh(false);
    requestCloudStatus(true);
    requestProjectDetection();
  }
}

void CorvalenAudioProcessorEditor::requestHelperRestartForVersionMismatch() {
  helperOnline = false;
  // The restart job holds only the helper's path: the window, and the processor with it, may be
  // gone before the job runs or while it waits for the helper.
  helperRestartFlow.start(
      [helper = findHelperExecutable()] { return CorvalenAudioProcessor::restartHelperAtPath(helper); },
      [this](const CorvalenHelperResult& result) { updateHelperStatus(result); });
}

void CorvalenAudioProcessorEditor::updateConnectionPill() {
  if (getWidth() != editorWidth || getHeight() != editorHeight) setBounds(getX(), getY(), editorWidth, editorHeight);
  accountChip.update(accountFlow, {helperStatusKnown, helperOnline, helperPortHolderMessage});
  resized();
  repaint();
}
