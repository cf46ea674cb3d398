/*
 * Turns each health result into the online state, flashes and, for a helper of another version, a
 * restart. apply first marks the poll as answered, then handles a healthy helper, a mismatch that
 * may still be restarted, or any other failure. The restart path returns before the window is
 * told, and the restart's own result comes back into apply.
 */
#include "plugin/editor/HelperStatus.h"

#include "plugin/editor/ChromeComponents.h"
#include "plugin/flows/DawTexts.h"
#include "plugin/helper/HelperPortHolder.h"
#include "plugin/helper/ReleaseVersion.h"
#include "plugin/runtime/HostDaw.h"
#include "plugin/web/WindowColours.h"

namespace corvalen_helper_status_detail {

const char* const outOfSyncText = "Pelmo helper is out of sync.";
const char* const reconnectingText = "Reconnecting Pelmo helper...";
const char* const reconnectedText = "Pelmo helper reconnected.";

// The health check's sentence, or the one that also says what to do (naming whichever DAW).
bool isOutOfSyncText(const juce::String& text) { return text.startsWith(outOfSyncText); }

}  // namespace corvalen_helper_status_detail

void CorvalenHelperStatus::makeControls() {
  corvalenSetUpLabel(versionLabel, juce::String("v") + corvalenPluginVersion, 10.5f, 500.0f, corvalenColour::muted,
                     false);
}

void CorvalenHelperStatus::apply(const CorvalenHelperResult& result) {
  using namespace corvalen_helper_status_detail;
  isKnown = true;
  flows.poll.inFlight = false;
  const bool outOfSync = isOutOfSyncText(result.message);
  if (!outOfSync) flows.restart.mismatchGone();
  const bool wasOnline = isOnline;

  if (result.ok) {
    if (flows.restart.attempts() >= 1) {
      if (!flows.update.restartRequired()) flows.update.withdrawOffer();
      const auto shown = flash.text();
      // Replaces just the texts about this trouble, so an unrelated message stays on the line.
      if (shown == reconnectingText || isOutOfSyncText(shown)) {
        flash.show(reconnectedText, CorvalenSeverity::success, true, {});
      }
    }
    flows.restart.helperHealthy();
    if (lastFailureMessage.isNotEmpty()) {
      if (flash.text() == lastFailureMessage) flash.show(reconnectedText, CorvalenSeverity::success, true, {});
      lastFailureMessage = {};
    }
  } else if (outOfSync && flows.restart.attempts() <= 1) {
    // With 0 or 1 attempts made the helper is restarted; at 2 the reinstall text below is shown
    // instead. A result that arrives during a restart is dropped here.
    if (!flows.restart.inFlight()) restartForVersionMismatch();
    return;
  } else {
    if (outOfSync) {
      flows.update.withdrawOffer();
      // When an update waits for a restart, the line keeps its text unless it still says the
      // helper is reconnecting.
      if (!(flows.update.restartRequired() && flash.text() != reconnectingText)) {
        flash.show(corvalenOutOfSyncReinstallText(corvalenDawName(window.daw())), CorvalenSeverity::warning, false,
                   {});
      }
    }
    if (result.message.contains("reinstall Pelmo")) {
      if (lastFailureMessage != result.message) {
        flash.show(result.message, CorvalenSeverity::error, false,
                   result.message.contains("not found at") ? "Pelmo helper is missing. Reinstall Pelmo."
                                                           : "Pelmo helper could not start.");
      }
      lastFailureMessage = result.message;
    }
  }

  const bool becameOnline = result.ok && !wasOnline;
  isOnline = result.ok;
  // Emptied by any other result, so the sentence never outlives the failure it came with.
  portHolderMessage =
      !result.ok && result.message.startsWith(corvalenUnverifiedHelperText) ? result.message : juce::String();
  window.answered(isOnline != wasOnline, becameOnline);
}

void CorvalenHelperStatus::restartForVersionMismatch() {
  // Set before the restart, so that a healthy result afterwards counts as becoming online even if
  // the helper was online before.
  isOnline = false;
  flows.restart.start(window.relaunch(), [this](const CorvalenHelperResult& result) { apply(result); });
}
