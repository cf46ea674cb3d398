/*
 * Turns the account flow's state and the helper's health into one chip state and one tooltip, then
 * hands both to the button. The first match wins: a usable identity, then a helper not heard from
 * yet, then a helper that is offline, and only then the account's own state. The width is worked
 * out from what the button last received, so update must run before width for the two to agree.
 */
#include "plugin/editor/AccountChip.h"

#include "plugin/account/AccountLabels.h"
#include "plugin/editor/PluginLookAndFeel.h"
#include "plugin/runtime/UserTextIsolation.h"

void CorvalenAccountChip::update(const CorvalenAccountFlow& account, const Helper& helper) {
  const bool hasIdentity = account.displayName.isNotEmpty() || account.username.isNotEmpty() || account.email.isNotEmpty();
  AccountChipState state;
  juce::String tooltip;
  // A known name counts only in these three states. With an expired or revoked sign-in it falls
  // through, so the chip shows "Reconnect" rather than a name that looks signed in.
  if (hasIdentity && (account.state == AccountState::connected || account.state == AccountState::remembered ||
                      account.state == AccountState::offline)) {
    const auto label = accountDisplayLabel(account.displayName, account.username, account.email);
    // Both sides must be up. A connected account behind an offline helper keeps its name and
    // initials but is not marked connected.
    const bool live = account.state == AccountState::connected && helper.online;
    state = {label, accountInitials(account.displayName, account.username, account.email), live, false, true};
    if (live) {
      tooltip = "Connected to " + isolatedUserText(label) + ". Click for account options.";
    } else {
      // Before the first poll online is false merely by default, so known is tested too; until
      // then the tooltip says the connection is being checked.
      const bool offline =
          account.state == AccountState::offline || (helper.known && !helper.online);
      tooltip = "Account: " + isolatedUserText(label) + ". " +
                (offline ? (helper.portHolderMessage.isNotEmpty() ? helper.portHolderMessage
                                                                 : juce::String("Offline. Local snapshots still work."))
                         : juce::String("Checking connection in the background."));
    }
  } else if (!helper.known) {
    state = AccountChipState::neutral("Account");
    tooltip = "Checking account connection.";
  } else if (!helper.online) {
    state = AccountChipState::attention("Pelmo offline");
    // Another program on the helper's port is not "not running": the tooltip names it whole.
    tooltip = helper.portHolderMessage.isNotEmpty() ? helper.portHolderMessage : juce::String("Pelmo is not running.");
  } else {
    switch (account.state) {
      case AccountState::checking:
        state = AccountChipState::neutral("Account");
        tooltip = "Checking account connection.";
        break;
      case AccountState::connecting:
        state = AccountChipState::attention("Signing in");
        tooltip = account.browserUrl.isNotEmpty() ? "Click to copy the Pelmo sign-in link again."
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
        tooltip = account.message.isNotEmpty() ? account.message : juce::String("Click to try connecting again.");
        break;
      // Connected and remembered also end here when the account has no name, username or email to
      // show.
      default:
        state = AccountChipState::neutral("Login");
        tooltip = "Click to connect your Pelmo account. Local snapshots still work.";
        break;
    }
  }
  button.setState(state);
  button.setTooltip(tooltip);
}

int CorvalenAccountChip::width() const {
  if (button.hasIdentity) {
    const int labelWidth = juce::roundToInt(corvalenTextWidth(button.text, preferredFont(12.0f, 500.0f)));
    // The two branches meet without a jump: a label of 50 gives 116, and 51 gives 51 + 65 = 116.
    // Beyond 155 the label stops adding width, so the chip never exceeds 220.
    return labelWidth <= 50 ? 116 : juce::jmin(labelWidth, 155) + 65;
  }
  return button.warning ? 124 : 96;
}
