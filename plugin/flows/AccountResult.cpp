// Bringing one result of the process-wide account session into the window's account: the state
// and its name, the account's names, the browser sign-in in progress, the picture, and the one
// announcement that a browser sign-in ended. The chip and the cloud controls follow through the
// host; a confirmed account asks for a fresh cloud status.
#include "plugin/account/AccountSession.h"
#include "plugin/account/AvatarLoader.h"
#include "plugin/flows/AccountFlow.h"

void CorvalenAccountFlow::apply(const CorvalenHelperResult& result) {
  const auto previous = state;
  stateConfirmed = result.accountState != AccountState::checking && result.accountState != AccountState::remembered;
  if (result.accountStateName.isNotEmpty()) {
    stateName = result.accountStateName;
    state = result.accountState;
  } else if (!result.ok) {
    // No answer at all: shown offline, keeping what is known of the account.
    stateName = "offline";
    state = AccountState::offline;
    message = result.message;
    signInPending = false;
    host.flowStateChanged();
    return;
  }
  message = result.accountMessage.isNotEmpty() ? result.accountMessage : result.message;
  if (result.loginId.isNotEmpty()) loginId = result.loginId;
  if (result.browserUrl.isNotEmpty()) browserUrl = result.browserUrl;

  switch (state) {
    case AccountState::connected:
    case AccountState::remembered:
    case AccountState::offline:
      displayName = result.displayName;
      username = result.username;
      email = result.primaryEmail;
      if (displayName.isEmpty()) displayName = result.primaryEmail;
      if (result.avatarUrl != avatarUrl) {
        avatarUrl = result.avatarUrl;
        avatar = {};
      }
      if (auto cache = session->avatarCache()) {
        cache->select(avatarUrl);
        avatar = cache->image();
      }
      // Only a confirmed account downloads its picture; the others show what is stored.
      if (state == AccountState::connected) requestAvatar();
      signInPending = false;
      loginId = {};
      browserUrl = {};
      break;
    case AccountState::connecting:
      signInPending = true;
      break;
    default:
      displayName = {};
      username = {};
      email = {};
      avatarUrl = {};
      avatar = {};
      signInPending = false;
      if (state == AccountState::local_only || state == AccountState::signed_out) browserUrl = {};
      break;
  }

  if (previous == AccountState::connecting && state != AccountState::connecting && state != AccountState::local_only) {
    if (state == AccountState::connected) {
      host.flash("Pelmo account connected.", CorvalenSeverity::success, true, {});
    } else {
      host.flash(message.substring(0, 80), CorvalenSeverity::warning, false, {});
    }
  }
  host.flowStateChanged();
  if (state == AccountState::connected) host.refresh(corvalenPoll::cloudStatus);
}

void CorvalenAccountFlow::requestAvatar() {
  auto cache = session->avatarCache();
  const auto url = avatarUrl.trim();
  if (cache == nullptr) return;
  pictureLoading = true;
  // The loader reads the helper's picture route, then the URL itself over https only.
  cache->request(url, [url] { return loadAccountAvatar(url); },
                 [this, alive = std::weak_ptr<int>(lifetime), url](juce::Image picture) {
                   if (alive.expired() || avatarUrl.trim() != url) return;
                   avatar = picture;
                   pictureLoading = false;
                   host.flowStateChanged();
                 });
}
