// Replacing a helper of another API version: ask it to quit, start the helper of this plug-in,
// wait until it answers. A helper that is busy (a restore, a transfer) refuses and is asked
// again on the next health poll; it is never stopped. At most two restarts run before the window
// gives up, until a healthy answer resets the count.
#include "plugin/editor/PluginEditor.h"
#include "plugin/flows/FlowColours.h"
#include "plugin/flows/EditorPollRequests.h"
#include "plugin/host/PluginProcessor.h"

void CorvalenAudioProcessorEditor::requestHelperRestartForVersionMismatch() {
  helperRestartInFlight = true;
  ++helperRestartAttempts;
  helperOnline = false;
  if (!helperMismatchNotified) setFlashMessage("Reconnecting Pelmo helper...", corvalenFlash::amber, false, {});
  updateConnectionPill();
  updateRemoteLabel();
  updateSaveButton();
  updateRestoreButton();
  updateHistoryButton();
  updateSyncButton();
  // The job holds only the helper's path: the window, and the processor with it, may be gone
  // before the job runs or while it waits for the helper.
  const auto helper = findHelperExecutable();
  runPoll(
      "helper-restart", 0,
      [helper] {
        return corvalenRequestHelperRestart([helper] { return CorvalenAudioProcessor::restartHelperAtPath(helper); });
      },
      [this](const CorvalenHelperResult& result) {
        helperRestartInFlight = false;
        if (result.busy) {
          // The helper keeps working; this attempt does not count.
          helperRestartAttempts = juce::jmax(helperRestartAttempts, 1) - 1;
          if (!(helperMismatchNotified && flashLabel.getText() == result.message)) {
            setFlashMessage(result.message, corvalenFlash::amber, false, {});
          }
          helperMismatchNotified = true;
          return;
        }
        if (helperMismatchNotified) {
          helperMismatchNotified = false;
          setFlashMessage("Reconnecting Pelmo helper...", corvalenFlash::amber, false, {});
        }
        updateHelperStatus(result);
      });
}
