// Connecting the window to the user's account and disconnecting it, from the account chip.
#include "plugin/account/AccountSession.h"
#include "plugin/account/AccountLabels.h"
#include "plugin/flows/AccountFlow.h"
#include "plugin/runtime/UserTextIsolation.h"

// With the helper online, a click leads to a refresh, a message, a copied link, the account menu
// or a sign-in, depending on the state. States the switch does not name end in connect().
void CorvalenAccountFlow::chipClicked() {
  if (!host.facts().helperOnline) {
    host.flash("Pelmo is offline.", CorvalenSeverity::warning, false, {});
    return;
  }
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
    // The menu's heading is built from the identity, so an offline account without one goes to the
    // sign-in instead.
    case AccountState::offline:
      showMenu = hasIdentity;
      break;
    // A link already received is copied again instead of starting another sign-in; while there is
    // none, the click goes on to connect().
    case AccountState::connecting:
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
                 // 1 is the id given to the item above; any other number leaves the account as it
                 // is.
                 if (chosen == 1) signOut();
               });
}

void CorvalenAccountFlow::signOut() {
  const bool started = session->signOut([this, alive = std::weak_ptr<int>(lifetime)](const CorvalenHelperResult& result) {
    // The result can come after this flow is gone, so the token is checked before host is reached
    // through this.
    if (alive.expired()) return;
    // Either of these states counts as success, even when ok is false. A result that is ok but has
    // another state, apart from error, shows nothing.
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
    // Copied before the state is looked at, because the error branch tells the user that the link
    // was copied whenever there is one.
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
