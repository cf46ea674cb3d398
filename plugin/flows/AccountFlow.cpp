/*
 * Keeps one window's copy of the account in step with the shared session and turns chip clicks
 * into session calls. A click reads the copied `state` and opens the menu, copies the waiting
 * link, refreshes or starts a sign-in. The completions of `signIn` and `signOut` add flashes and
 * leave the account fields alone; those fields change in `apply`, which also starts the picture
 * request. The picture comes back later through its own callback, so the callbacks given to the
 * session and the picture cache check `lifetime` before they touch the flow.
 */
#include "plugin/flows/AccountFlow.h"

#include "plugin/account/AccountLabels.h"
#include "plugin/account/AccountSession.h"
#include "plugin/account/AvatarLoader.h"
#include "plugin/runtime/UserTextIsolation.h"

// Connecting the window to the user's account and disconnecting it, from the account chip.

void CorvalenAccountFlow::chipClicked() {
  if (!host.facts().helperOnline) {
    host.flash("Pelmo is offline.", CorvalenSeverity::warning, false, {});
    return;
  }
  // Matters for `offline` alone: a known account still gets its menu there, while an offline state
  // with no name or e-mail goes on to a new sign-in.
  const bool hasIdentity = displayName.isNotEmpty() || username.isNotEmpty() || email.isNotEmpty();
  bool showMenu = false;
  switch (state) {
    case AccountState::checking:
      session->refresh();
      return;
    case AccountState::connected:
    case AccountState::remembered:
      showMenu = true;
      break;
    case AccountState::offline:
      showMenu = hasIdentity;
      break;
    case AccountState::connecting:
      // Without a link there is nothing to copy yet, so the click leaves the switch with
      // `showMenu` false and reaches `connect()`.
      if (browserUrl.isNotEmpty()) {
        clipboard().copyText(browserUrl);
        host.flash("Sign-in link copied. Paste it in your browser.", CorvalenSeverity::warning, false, {});
        return;
      }
      break;
    case AccountState::signing_out:
      host.flash("Still disconnecting Pelmo account...", CorvalenSeverity::warning, false, {});
      return;
    default:
      break;
  }
  if (!showMenu) {
    connect();
    return;
  }
  const auto label = accountDisplayLabel(displayName, username, email);
  juce::PopupMenu menu;
  menu.addSectionHeader((state == AccountState::connected ? "Connected as " : "Account: ") + isolatedUserText(label));
  menu.addItem(1, "Disconnect account");
  host.askMenu(CorvalenMenuAnchor::accountChip, menu,
               juce::PopupMenu::Options().withMinimumWidth(260).withMaximumNumColumns(1), [this](int chosen) {
                 if (chosen == 1) signOut();
               });
}

void CorvalenAccountFlow::signOut() {
  // A failed reply shows its own message with a fixed summary; an ok reply that names some other
  // state flashes nothing.
  const bool started = session->signOut([this, alive = std::weak_ptr<int>(lifetime)](const CorvalenHelperResult& result) {
    if (alive.expired()) return;
    if (result.accountState == AccountState::local_only || result.accountState == AccountState::signed_out) {
      host.flash("Pelmo account disconnected.", CorvalenSeverity::neutral, true, {});
    } else if (result.accountState == AccountState::error || !result.ok) {
      host.flash(result.message, CorvalenSeverity::error, false, "Could not sign out of Pelmo.");
    }
  });
  if (started) host.flash("Disconnecting Pelmo account...", CorvalenSeverity::warning, false, {});
}

void CorvalenAccountFlow::connect() {
  const bool started = session->signIn([this, alive = std::weak_ptr<int>(lifetime)](const CorvalenHelperResult& result) {
    if (alive.expired()) return;
    const auto link = result.browserUrl;
    // Copied before the state is looked at, so a reply that reports an error still leaves its link
    // on the clipboard, as the summary below tells the user.
    if (link.isNotEmpty()) clipboard().copyText(link);
    if (result.accountState == AccountState::error) {
      host.flash(result.message.isNotEmpty() ? result.message : juce::String("Could not open browser."),
                 CorvalenSeverity::error, false,
                 link.isNotEmpty() ? "Could not open the sign-in page. Link copied." : "Could not sign in to Pelmo.");
    } else if (result.accountState == AccountState::connecting) {
      host.flash("Browser sign-in started. Link copied as fallback.", CorvalenSeverity::warning, false, {});
    }
  }, host.facts().projectDAW);
  if (started) host.flash("Preparing Pelmo sign-in...", CorvalenSeverity::warning, false, {});
}

// Bringing one result of the process-wide account session into the window's account: the state
// and its name, the account's names, the browser sign-in in progress, the picture, and the one
// announcement that a browser sign-in ended. The chip and the cloud controls follow through the
// host; a confirmed account asks for a fresh cloud status.

void CorvalenAccountFlow::apply(const CorvalenHelperResult& result) {
  // Taken before `state` is overwritten: the announcement near the end depends on the change, not
  // on the new state alone.
  const auto previous = state;
  stateConfirmed = result.accountState != AccountState::checking && result.accountState != AccountState::remembered;
  // An ok result without a state name takes neither branch: `state` stays as it was and the rest
  // of the result is applied under it.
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
  // Empty values are skipped so that a later `connecting` result without a link does not erase the
  // one the chip copies.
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
        // Selecting comes first because `image()` takes no address of its own.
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

  // Going from `connecting` to `connected` fires this once: the next `connected` result finds
  // `previous` already `connected`. A result with no answer has returned above, so it ends a
  // sign-in without a flash here.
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
                   // Trimmed like the request, so the two compare equal unless the address changed
                   // meanwhile; a picture for an earlier address is dropped. A refused picture
                   // arrives as an invalid image and still ends the loading.
                   if (alive.expired() || avatarUrl.trim() != url) return;
                   avatar = picture;
                   pictureLoading = false;
                   host.flowStateChanged();
                 });
}
