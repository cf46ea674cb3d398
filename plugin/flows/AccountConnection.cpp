// Connecting the window to the user's account and disconnecting it, from the account chip. The
// account state is the process-wide session's: the flows here start its sign-in and sign-out,
// and every result the session publishes reaches `applyAccountResult` before the completion
// here adds its flash. Sign-in happens in the browser; the same link goes to the clipboard as a
// fallback.
#include "plugin/account/AccountSession.h"
#include "plugin/editor/AccountLabels.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/flows/FlowColours.h"
#include "plugin/runtime/UserTextIsolation.h"

void CorvalenAudioProcessorEditor::accountChipClicked() {
  if (!helperOnline) {
    setFlashMessage("Pelmo is offline.", corvalenFlash::amber, false, {});
    return;
  }
  const bool hasIdentity =
      accountDisplayName.isNotEmpty() || accountUsername.isNotEmpty() || accountEmail.isNotEmpty();
  bool showMenu = false;
  switch (accountState) {
    case AccountState::checking:
      accountSession->refresh();
      return;
    case AccountState::connected:
    case AccountState::remembered:
      showMenu = true;
      break;
    case AccountState::offline:
      showMenu = hasIdentity;
      break;
    case AccountState::connecting:
      if (accountBrowserUrl.isNotEmpty()) {
        services.clipboard->copyText(accountBrowserUrl);
        setFlashMessage("Sign-in link copied. Paste it in your browser.", corvalenFlash::amber, false, {});
        return;
      }
      break;
    case AccountState::signing_out:
      setFlashMessage("Still disconnecting Pelmo account...", corvalenFlash::amber, false, {});
      return;
    default:
      break;
  }
  if (!showMenu) {
    startAccountConnection();
    return;
  }
  const auto label = accountDisplayLabel(accountDisplayName, accountUsername, accountEmail);
  juce::PopupMenu menu;
  menu.addSectionHeader((accountState == AccountState::connected ? "Connected as " : "Account: ") + isolatedUserText(label));
  menu.addItem(1, "Disconnect account");
  const auto options =
      juce::PopupMenu::Options().withTargetComponent(accountButton.get()).withMinimumWidth(260).withMaximumNumColumns(1);
  juce::Component::SafePointer<CorvalenAudioProcessorEditor> editor(this);
  showWebMenu(menu, options, [editor](int chosen) {
    if (auto* self = editor.getComponent(); self != nullptr && chosen == 1) self->signOutAccount();
  });
}

void CorvalenAudioProcessorEditor::signOutAccount() {
  juce::Component::SafePointer<CorvalenAudioProcessorEditor> editor(this);
  const bool started = accountSession->signOut([editor](const CorvalenHelperResult& result) {
    auto* self = editor.getComponent();
    if (self == nullptr) return;
    if (result.accountState == AccountState::local_only || result.accountState == AccountState::signed_out) {
      self->setFlashMessage("Pelmo account disconnected.", corvalenFlash::grey, true, {});
    } else if (result.accountState == AccountState::error || !result.ok) {
      self->setFlashMessage(result.message, corvalenFlash::red, false, "Could not sign out of Pelmo.");
    }
  });
  if (started) setFlashMessage("Disconnecting Pelmo account...", corvalenFlash::amber, false, {});
}

void CorvalenAudioProcessorEditor::startAccountConnection() {
  juce::Component::SafePointer<CorvalenAudioProcessorEditor> editor(this);
  const bool started = accountSession->signIn([editor](const CorvalenHelperResult& result) {
    auto* self = editor.getComponent();
    if (self == nullptr) return;
    const auto link = result.browserUrl;
    if (link.isNotEmpty()) self->services.clipboard->copyText(link);
    if (result.accountState == AccountState::error) {
      self->setFlashMessage(result.message.isNotEmpty() ? result.message : juce::String("Could not open browser."),
                            corvalenFlash::red, false,
                            link.isNotEmpty() ? "Could not open the sign-in page. Link copied."
                                              : "Could not sign in to Pelmo.");
    } else if (result.accountState == AccountState::connecting) {
      self->setFlashMessage("Browser sign-in started. Link copied as fallback.", corvalenFlash::amber, false, {});
    }
  });
  if (started) setFlashMessage("Preparing Pelmo sign-in...", corvalenFlash::amber, false, {});
}
