// Health results and the account pill: the pill table, initials, and the helper's launch-failure
// flashes over a run of results (the restart of a helper of another version: HelperRestartFlow_test).
#include <gtest/gtest.h>

#include "plugin/account/AccountLabels.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/testing/EditorFixture.h"
#include "plugin/testing/EditorProbe.h"

using pelmo_testing::probe;

namespace {

// A failure gets status 0, as when nothing answered; a test that needs a refused answer sets the
// status itself.
CorvalenHelperResult health(bool ok, const juce::String& message = {}) {
  CorvalenHelperResult result;
  result.ok = ok;
  result.httpStatus = ok ? 200 : 0;
  result.message = message;
  return result;
}

// Opens an editor before each test. The tests write the account fields directly and feed in health
// results through the probe, so the texts can be checked without a sign-in or a running helper.
class HelperStatusTest : public pelmo_testing::EditorFixture {
 protected:
  void SetUp() override { open(); }
  // Sets all five fields on every call, so nothing from an earlier case carries over, and then
  // updates the pill from them.
  void account(AccountState state, const juce::String& display, const juce::String& user, const juce::String& email,
               const juce::String& message = {}) {
    editor->accountFlow.state = state;
    editor->accountFlow.displayName = display;
    editor->accountFlow.username = user;
    editor->accountFlow.email = email;
    editor->accountFlow.message = message;
    probe(*editor).updateConnectionPill();
  }
  // Properties are compared as strings, so a boolean reads as "1" or "0".
  juce::String property(const char* name) { return editor->accountChip.button.getProperties()[name].toString(); }
};

// The display name comes before the username, and the username before the email. A display name of
// spaces counts as empty, so "@sam" is used and loses its @ in the label.
TEST(AccountLabelsTest, InitialsAndLabelsFollowTheirSourceOrder) {
  struct Case {
    const char *display, *user, *email, *initials, *label;
  };
  const Case cases[] = {
      {"blue room studio", "", "", "BR", "blue room studio"},
      {"", "@night_owl", "", "NO", "night_owl"},
      {"", "", "first.last@example.org", "FL", "first.last@example.org"},
      {"", "", "mia@example.org", "ME", "mia@example.org"},
      {"   ", "@sam", "", "S", "sam"},
      {"", "", "", "", "Account"},
      {"...", "", "", ".", "..."},
  };
  for (const auto& c : cases) {
    // The username and email go through the plain char constructor, so they must stay ASCII in the
    // table; the display name and the expected texts may hold UTF-8.
    EXPECT_EQ(accountInitials(juce::String::fromUTF8(c.display), c.user, c.email), juce::String::fromUTF8(c.initials))
        << c.display << "|" << c.user << "|" << c.email;
    EXPECT_EQ(accountDisplayLabel(juce::String::fromUTF8(c.display), c.user, c.email), juce::String::fromUTF8(c.label));
  }
}

TEST_F(HelperStatusTest, ThePillFollowsTheAccountAndTheHelper) {
  // Before the first health result the pill shows the same text as in the checking state.
  EXPECT_EQ(editor->accountChip.button.text, "Account");
  EXPECT_EQ(editor->accountChip.button.getTooltip(), "Checking account connection.");
  // Brings the helper online, so the table below tests the account state alone and not the offline
  // texts.
  probe(*editor).updateHelperStatus(health(true));

  struct Case {
    AccountState state;
    const char *display, *user, *message, *label, *tooltip, *variant;
  };
  // Connected without a name reads as Login, and an error shows its own message as the tooltip
  // when it has one. The escaped bytes are UTF-8 marks around the name, which is why the tooltips
  // go through fromUTF8.
  const Case cases[] = {
      {AccountState::connected, "", "@sam", "", "sam", "Connected to \xe2\x81\xa8sam\xe2\x81\xa9. Click for account options.",
       "connection-online"},
      {AccountState::connected, "", "", "", "Login", "Click to connect your Pelmo account. Local snapshots still work.",
       "connection"},
      {AccountState::checking, "", "", "", "Account", "Checking account connection.", "connection"},
      {AccountState::connecting, "", "", "", "Signing in", "Finish signing in through the browser.",
       "connection-warning"},
      {AccountState::offline, "", "", "", "Offline",
       "Pelmo account services are unreachable. Local snapshots still work.", "connection-warning"},
      {AccountState::signing_out, "", "", "", "Disconnecting", "Disconnecting this Pelmo account.",
       "connection-warning"},
      {AccountState::auth_expired, "", "", "", "Reconnect", "Click to reconnect your Pelmo account.",
       "connection-warning"},
      {AccountState::revoked, "", "", "", "Reconnect", "This device was revoked. Click to reconnect.",
       "connection-warning"},
      {AccountState::error, "", "", "", "Auth error", "Click to try connecting again.", "connection-warning"},
      {AccountState::error, "", "", "Token refused", "Auth error", "Token refused", "connection-warning"},
      {AccountState::remembered, "Sam Lee", "", "", "Sam Lee",
       "Account: \xe2\x81\xa8Sam Lee\xe2\x81\xa9. Checking connection in the background.", "connection-online"},
      {AccountState::signed_out, "", "", "", "Login", "Click to connect your Pelmo account. Local snapshots still work.",
       "connection"},
  };
  // The rows share one editor, so each row also checks that the label, tooltip and variant of the
  // row before are replaced.
  for (const auto& c : cases) {
    account(c.state, c.display, c.user, {}, c.message);
    EXPECT_EQ(editor->accountChip.button.text, c.label) << static_cast<int>(c.state);
    EXPECT_EQ(editor->accountChip.button.getTooltip(), juce::String::fromUTF8(c.tooltip)) << static_cast<int>(c.state);
    EXPECT_EQ(property("variant"), c.variant) << static_cast<int>(c.state);
  }

  account(AccountState::connected, "", "@sam", "");
  EXPECT_EQ(property("initials"), "S");
  // With a known account, losing the helper changes the connected property and the tooltip, while
  // the name and the online variant stay.
  probe(*editor).updateHelperStatus(health(false, "Pelmo is unavailable"));
  EXPECT_EQ(editor->accountChip.button.text, "sam");
  EXPECT_EQ(property("connected"), "0");
  EXPECT_EQ(property("hasIdentity"), "1");
  EXPECT_EQ(property("variant"), "connection-online");
  EXPECT_EQ(editor->accountChip.button.getTooltip(), juce::String::fromUTF8("Account: \xe2\x81\xa8sam\xe2\x81\xa9. Offline. Local snapshots still work."));
  // Without an identity to show, the pill names the helper's state instead.
  account(AccountState::signed_out, "", "", "");
  EXPECT_EQ(editor->accountChip.button.text, "Pelmo offline");
  EXPECT_EQ(editor->accountChip.button.getTooltip(), "Pelmo is not running.");

  // Another program on the port: the tooltip carries the whole sentence that names it.
  const juce::String held = "Pelmo helper could not be verified. \"python3\" (process 4242) is using Pelmo's port 47831. "
                            "Quit it, or restart the computer. Pelmo will try again in a few minutes.";
  auto answered = health(false, held);
  // A status of 404 means that something did answer on the port, unlike the 0 of a time-out.
  answered.httpStatus = 404;
  probe(*editor).updateHelperStatus(answered);
  EXPECT_EQ(editor->accountChip.button.text, "Pelmo offline");
  EXPECT_EQ(editor->accountChip.button.getTooltip(), held);
  account(AccountState::connected, "", "@sam", "");
  // With an account the name comes first and the whole sentence follows it.
  EXPECT_EQ(editor->accountChip.button.getTooltip(), juce::String::fromUTF8("Account: \xe2\x81\xa8sam\xe2\x81\xa9. ") + held);
  // A plain failure clears the stored sentence, so the tooltip goes back to the general offline
  // text.
  probe(*editor).updateHelperStatus(health(false, "Pelmo is unavailable"));
  EXPECT_EQ(editor->accountChip.button.getTooltip(), juce::String::fromUTF8("Account: \xe2\x81\xa8sam\xe2\x81\xa9. Offline. Local snapshots still work."));
}

// One run of results in a fixed order: each step depends on the failure message remembered from
// the steps before it.
TEST_F(HelperStatusTest, ALaunchFailureIsFlashedOncePerMessage) {
  const juce::String missing = "Pelmo helper not found at /Library/Pelmo/tamsel; reinstall Pelmo.";
  // The words "reinstall Pelmo" make this a flash, and "not found at" picks the headline about a
  // missing helper.
  probe(*editor).updateHelperStatus(health(false, missing));
  EXPECT_EQ(editor->flashLine.text(), missing);
  EXPECT_EQ(probe(*editor).flashSummary(), "Pelmo helper is missing. Reinstall Pelmo.");
  const auto revision = editor->flashLine.revision();
  probe(*editor).updateHelperStatus(health(false, missing));
  // show raises the revision every time, so an unchanged revision proves that no new flash was
  // made.
  EXPECT_EQ(editor->flashLine.revision(), revision);

  // Without "reinstall Pelmo" in the message, neither the line nor the remembered failure changes.
  probe(*editor).updateHelperStatus(health(false, "Pelmo is unavailable"));
  EXPECT_EQ(editor->flashLine.revision(), revision) << "a time-out only turns the controls offline";
  EXPECT_FALSE(editor->saveSnapshotButton.isEnabled());
  EXPECT_EQ(editor->saveSnapshotButton.getTooltip(), "Helper is not connected");

  probe(*editor).updateHelperStatus(health(true));
  // The line still holds the remembered failure text, which is the condition for replacing it with
  // this one.
  EXPECT_EQ(editor->flashLine.text(), "Pelmo helper reconnected.");
  // With the memory empty, the same failure would be flashed again the next time.
  EXPECT_TRUE(probe(*editor).lastHelperFailureMessage().isEmpty());

  // Asks for a reinstall but lacks "not found at", so it gets the other headline.
  probe(*editor).updateHelperStatus(health(false, "Pelmo helper could not be started at /x; reinstall Pelmo."));
  EXPECT_EQ(probe(*editor).flashSummary(), "Pelmo helper could not start.");
}

}  // namespace
