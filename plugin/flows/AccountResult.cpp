// Bringing one result of the process-wide account session into the window: the state and its
// name, the account's names, the browser sign-in in progress, the picture, the chip and the
// cloud controls that depend on the account, and the one announcement that a browser sign-in
// ended. Every window of the process applies the same results.
#include "plugin/account/AccountSession.h"
#include "plugin/account/AvatarLoader.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/flows/FlowColours.h"

void CorvalenAudioProcessorEditor::applyAccountResult(const CorvalenHelperResult& result) {
  const auto previous = accountState;
  accountStateConfirmed = result.accountState != AccountState::checking &&
                          result.accountState != AccountState::remembered;
  if (result.accountStateName.isNotEmpty()) {
    accountStateName = result.accountStateName;
    accountState = result.accountState;
  } else if (!result.ok) {
    // No answer at all: shown offline, keeping what is known of the account.
    accountStateName = "offline";
    accountState = AccountState::offline;
    accountMessage = result.message;
    accountSignInPending = false;
    updateConnectionPill();
    updateRemoteLabel();
    updateSyncButton();
    return;
  }
  accountMessage = result.accountMessage.isNotEmpty() ? result.accountMessage : result.message;
  if (result.loginId.isNotEmpty()) accountLoginId = result.loginId;
  if (result.browserUrl.isNotEmpty()) accountBrowserUrl = result.browserUrl;

  switch (accountState) {
    case AccountState::connected:
    case AccountState::remembered:
    case AccountState::offline:
      accountDisplayName = result.displayName;
      accountUsername = result.username;
      accountEmail = result.primaryEmail;
      if (accountDisplayName.isEmpty()) accountDisplayName = result.primaryEmail;
      if (result.avatarUrl != accountAvatarUrl) {
        accountAvatarUrl = result.avatarUrl;
        accountAvatar = {};
      }
      if (auto cache = accountSession->avatarCache()) {
        cache->select(accountAvatarUrl);
        accountAvatar = cache->image();
      }
      // Only a confirmed account downloads its picture; the others show what is stored.
      if (accountState == AccountState::connected) requestAccountAvatar();
      accountSignInPending = false;
      accountLoginId = {};
      accountBrowserUrl = {};
      break;
    case AccountState::connecting:
      accountSignInPending = true;
      break;
    default:
      accountDisplayName = {};
      accountUsername = {};
      accountEmail = {};
      accountAvatarUrl = {};
      accountAvatar = {};
      accountSignInPending = false;
      if (accountState == AccountState::local_only || accountState == AccountState::signed_out) {
        accountBrowserUrl = {};
      }
      break;
  }

  if (previous == AccountState::connecting && accountState != AccountState::connecting &&
      accountState != AccountState::local_only) {
    if (accountState == AccountState::connected) {
      setFlashMessage("Pelmo account connected.", corvalenFlash::teal, true, {});
    } else {
      setFlashMessage(accountMessage.substring(0, 80), corvalenFlash::amber, false, {});
    }
  }
  updateConnectionPill();
  updateRemoteLabel();
  updateSyncButton();
  if (accountState == AccountState::connected) requestCloudStatus(false);
  updatePullButton();
}

void CorvalenAudioProcessorEditor::requestAccountAvatar() {
  auto cache = accountSession->avatarCache();
  const auto url = accountAvatarUrl.trim();
  if (cache == nullptr) return;
  juce::Component::SafePointer<CorvalenAudioProcessorEditor> editor(this);
  // The loader reads the helper's picture route, then the URL itself over https only.
  cache->request(url, [url] { return loadAccountAvatar(url); }, [editor, url](juce::Image picture) {
    auto* self = editor.getComponent();
    if (self == nullptr || self->accountAvatarUrl.trim() != url) return;
    self->accountAvatar = picture;
    self->updateConnectionPill();
    self->publishWebState();
  });
}
