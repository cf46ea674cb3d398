// What the window does with each health result (online or not, a helper of another version
// restarted at most twice, a launch failure flashed once per message) and the account pill in the
// top bar.
#include "plugin/account/AccountLabels.h"
#include "plugin/account/AccountSession.h"
#include "plugin/flows/DawTexts.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/helper/HelperPortHolder.h"
#include "plugin/host/PluginProcessor.h"
#include "plugin/runtime/HostDaw.h"
#include "plugin/runtime/UserTextIsolation.h"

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
  const bool hasIdentity = accountFlow.displayName.isNotEmpty() || accountFlow.username.isNotEmpty() || accountFlow.email.isNotEmpty();
  AccountChipState state;
  juce::String tooltip;
  if (hasIdentity && (accountFlow.state == AccountState::connected || accountFlow.state == AccountState::remembered ||
                      accountFlow.state == AccountState::offline)) {
    const auto label = accountDisplayLabel(accountFlow.displayName, accountFlow.username, accountFlow.email);
    const bool live = accountFlow.state == AccountState::connected && helperOnline;
    state = {label, accountInitials(accountFlow.displayName, accountFlow.username, accountFlow.email), live, false, true};
    if (live) {
      tooltip = "Connected to " + isolatedUserText(label) + ". Click for account options.";
    } else {
      const bool offline =
          accountFlow.state == AccountState::offline || (helperStatusKnown && !helperOnline);
      tooltip = "Account: " + isolatedUserText(label) + ". " +
                (offline ? (helperPortHolderMessage.isNotEmpty() ? helperPortHolderMessage
                                                                 : juce::String("Offline. Local snapshots still work."))
                         : juce::String("Checking connection in the background."));
    }
  } else if (!helperStatusKnown) {
    state = AccountChipState::neutral("Account");
    tooltip = "Checking account connection.";
  } else if (!helperOnline) {
    state = AccountChipState::attention("Pelmo offline");
    // Another program on the helper's port is not "not running": the tooltip names it whole.
    tooltip = helperPortHolderMessage.isNotEmpty() ? helperPortHolderMessage : juce::String("Pelmo is not running.");
  } else {
    switch (accountFlow.state) {
      case AccountState::checking:
        state = AccountChipState::neutral("Account");
        tooltip = "Checking account connection.";
        break;
      case AccountState::connecting:
        state = AccountChipState::attention("Signing in");
        tooltip = accountFlow.browserUrl.isNotEmpty() ? "Click to copy the Pelmo sign-in link again."
                                                 : "Finish signing in through the browser.";
        break;
      case AccountState::offline:
        state = AccountChipState::attention("Offline");
        tooltip = "Pelmo account services are unreachable. Local snapshots still work.";
        break;
      case AccountState::signing_out:
        state = AccountChipState::attention("Disconnecting");
        tooltip = "Disconnecting this Pelmo account.";
        break;
      case AccountState::auth_expired:
        state = AccountChipState::attention("Reconnect");
        tooltip = "Click to reconnect your Pelmo account.";
        break;
      case AccountState::revoked:
        state = AccountChipState::attention("Reconnect");
        tooltip = "This device was revoked. Click to reconnect.";
        break;
      case AccountState::error:
        state = AccountChipState::attention("Auth error");
        tooltip = accountFlow.message.isNotEmpty() ? accountFlow.message : juce::String("Click to try connecting again.");
        break;
      default:
        state = AccountChipState::neutral("Login");
        tooltip = "Click to connect your Pelmo account. Local snapshots still work.";
        break;
    }
  }
  accountButton->setState(state);
  accountButton->setTooltip(tooltip);
  resized();
  repaint();
}
