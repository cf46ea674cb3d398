// The account chip's flows and the account results in the window, with the process-wide
// session talking to a stub helper: browser sign-in with its link on the clipboard, sign-out
// from the account menu, and the account picture; then the account flow alone against a fake
// host: the chip's rules and how each result is shown and announced.
#include <gtest/gtest.h>

#include "plugin/account/AccountSession.h"
#include "plugin/flows/AccountFlow.h"
#include "plugin/helper/CompactJSON.h"
#include "plugin/runtime/UserTextIsolation.h"
#include "plugin/testing/EditorProbe.h"
#include "plugin/testing/FakeFlowHost.h"
#include "plugin/testing/FlowFixture.h"
#include "plugin/testing/MessageLoop.h"

using pelmo_testing::probe;

namespace {

using pelmo_testing::pumpUntil;
using pelmo_testing::StubReply;

CorvalenHelperResult accountResult(const char* state, AccountState value, const juce::String& username = {},
                                   const juce::String& avatarUrl = {}) {
  CorvalenHelperResult result;
  // False for the other states, yet they are not taken for a missing answer: `apply` looks at `ok`
  // only when the state name is empty.
  result.ok = value == AccountState::connected;
  result.accountStateName = state;
  result.accountState = value;
  result.username = username;
  result.primaryEmail = username.isEmpty() ? juce::String() : username + "@example.com";
  result.avatarUrl = avatarUrl;
  return result;
}

// Encodes a plain picture in memory, so a case can ask for exact dimensions without a file on
// disk. The length is passed to the string because PNG data contains zero bytes.
std::string pngBytes(int width, int height) {
  juce::Image image(juce::Image::ARGB, width, height, true);
  image.clear(image.getBounds(), juce::Colours::teal);
  juce::MemoryOutputStream out;
  juce::PNGImageFormat().writeImageToStream(image, out);
  return std::string(static_cast<const char*>(out.getData()), out.getDataSize());
}

// The same for JPEG, from an RGB image since the format has no alpha channel.
std::string jpegBytes(int width, int height) {
  juce::Image image(juce::Image::RGB, width, height, true);
  image.clear(image.getBounds(), juce::Colours::orange);
  juce::MemoryOutputStream out;
  juce::JPEGImageFormat().writeImageToStream(image, out);
  return std::string(static_cast<const char*>(out.getData()), out.getDataSize());
}

// One white pixel.
const std::string gifBytes("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
                           "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                           43);

// Runs the flow inside a real editor window: results enter through `session->publish` or a routed
// helper reply, and the tests read the chip, the flash and the clipboard.
class AccountFlowTest : public pelmo_testing::FlowFixture {
 protected:
  // The session's pool ends with the test.
  void TearDown() override {
    // The window goes before the session is shut down, so the shutdown finds no editor still using
    // it.
    editor.reset();
    session->shutdown(true);
  }
  void clickChip() { editor->buttonClicked(&editor->accountChip.button); }
  // Replies arrive through the message loop, so the loop has to be pumped while waiting; the limit
  // is 10 seconds, and a match ends the wait early.
  bool waitForFlash(const juce::String& text) {
    return pumpUntil([&] { return flash() == text; }, 10000);
  }
};

// Follows one sign-in from the click to the connected account. The order counts: the link must be
// there before the second click, and the state must still be `connecting` when the connected
// result is published, or nothing would be announced.
TEST_F(AccountFlowTest, SignInPutsTheLinkOnTheClipboardAndAnnouncesTheConnectionOnce) {
  auto& window = openProject();
  // The flow starts in `checking`, where a click would refresh the session instead of signing in.
  session->publish(accountResult("signed_out", AccountState::signed_out));
  EXPECT_EQ(window.accountChip.button.getButtonText(), "Login");
  route("/account/login/start",
        {200, R"({"ok":true,"state":"connecting","loginId":"L1","browserUrl":"https://svc.test/plugin/connect?x=1"})"});
  clickChip();
  EXPECT_EQ(flash(), "Preparing Pelmo sign-in...");
  EXPECT_EQ(window.accountFlow.state, AccountState::connecting) << "the session's first result is applied at once";
  ASSERT_TRUE(waitForFlash("Browser sign-in started. Link copied as fallback."));
  EXPECT_EQ(clipboard->copied, "https://svc.test/plugin/connect?x=1");
  EXPECT_EQ(juce::JSON::parse(juce::String(sent("/account/login/start").back().body))["daw"].toString(), "ableton")
      << "the pages the browser comes back to name the window's DAW";
  EXPECT_TRUE(window.accountFlow.signInPending);
  EXPECT_EQ(window.accountChip.button.getButtonText(), "Signing in");

  // The chip gives the link again without a new sign-in.
  clipboard->copied = {};
  clickChip();
  EXPECT_EQ(clipboard->copied, "https://svc.test/plugin/connect?x=1");
  EXPECT_EQ(flash(), "Sign-in link copied. Paste it in your browser.");
  // Still the one request from the first click: the second was answered from the stored
  // `browserUrl`.
  EXPECT_EQ(sent("/account/login/start").size(), 1u);

  session->publish(accountResult("connected", AccountState::connected, "ada"));
  EXPECT_EQ(flash(), "Pelmo account connected.");
  EXPECT_FALSE(window.accountFlow.signInPending);
  EXPECT_TRUE(window.accountFlow.browserUrl.isEmpty());
  EXPECT_EQ(window.accountFlow.displayName, "ada@example.com") << "no display name: the e-mail stands in";
  // Replaces the announcement with a marker, so a second announcement would show up as a changed
  // flash.
  probe(window).setFlashMessage("later", CorvalenSeverity::neutral, false, {});
  session->publish(accountResult("connected", AccountState::connected, "ada"));
  EXPECT_EQ(flash(), "later") << "a later connected result is not announced";
}

// Both replies end in `error`. `apply` flashes the message first, without a summary, because the
// state leaves `connecting`; the completion then flashes it again with one. Checking the summary
// therefore checks that the completion ran last.
TEST_F(AccountFlowTest, ASignInThatFailsSaysWhyAndKeepsTheLink) {
  struct Case {
    const char* name;
    std::string reply;
    const char* flash;
    const char* summary;
    const char* copied;
  };
  const Case cases[] = {
      {"browser refused with a link",
       R"({"state":"error","message":"No browser","browserUrl":"https://svc.test/plugin/connect?x=2"})", "No browser",
       "Could not open the sign-in page. Link copied.", "https://svc.test/plugin/connect?x=2"},
      {"refused without a link", R"({"state":"error","message":"Sign-in is unavailable"})", "Sign-in is unavailable",
       "Could not sign in to Pelmo.", ""},
  };
  // Each case opens its own window and closes it at the end, but the session is shared, so
  // `signed_out` is published again to clear the previous error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& window = openProject();
    clipboard->copied = {};
    session->publish(accountResult("signed_out", AccountState::signed_out));
    route("/account/login/start", {200, c.reply});
    clickChip();
    ASSERT_TRUE(pumpUntil([&] { return window.accountFlow.state != AccountState::connecting; }, 10000));
    EXPECT_EQ(flash(), c.flash);
    EXPECT_EQ(probe(window).flashSummary(), c.summary);
    EXPECT_EQ(clipboard->copied, c.copied);
    editor.reset();
  }
}

// Takes the menu through a dismissal, a failed sign-out and a successful one, then clicks with the
// helper offline.
TEST_F(AccountFlowTest, SignOutFromTheAccountMenu) {
  auto& window = openProject();
  session->publish(accountResult("connected", AccountState::connected, "ada"));
  clickChip();
  ASSERT_EQ(overlayText("kind"), "menu");
  EXPECT_TRUE(toCompactJSON(editor->webPage.overlays.activeSpec()).contains(juce::String::fromUTF8("Connected as \xe2\x81\xa8" "ada\xe2\x81\xa9")));
  // 0 stands for a dismissed menu; "Disconnect account" has the id 1, the one value the menu's
  // callback acts on.
  answerOverlay(0);
  EXPECT_EQ(window.accountFlow.state, AccountState::connected) << "a dismissed menu does nothing";

  route("/account/signout", {500, R"({"state":"error","message":"Keychain is locked"})"});
  clickChip();
  answerOverlay(1);
  EXPECT_EQ(flash(), "Disconnecting Pelmo account...");
  EXPECT_EQ(window.accountChip.button.getButtonText(), "Disconnecting");
  // Clicked while the reply is still outstanding: `signing_out` answers with a flash and opens no
  // second menu.
  clickChip();
  EXPECT_EQ(flash(), "Still disconnecting Pelmo account...");
  ASSERT_TRUE(pumpUntil([&] { return window.accountFlow.state != AccountState::signing_out; }, 10000));
  EXPECT_EQ(flash(), "Keychain is locked");
  EXPECT_EQ(probe(window).flashSummary(), "Could not sign out of Pelmo.");

  // The failed sign-out left the account in `error` with its names cleared, where a click would
  // start a sign-in; publishing `connected` brings the menu back.
  session->publish(accountResult("connected", AccountState::connected, "ada"));
  route("/account/signout", {200, R"({"ok":true,"state":"signed_out","message":"Signed out of Pelmo."})"});
  clickChip();
  answerOverlay(1);
  ASSERT_TRUE(waitForFlash("Pelmo account disconnected."));
  EXPECT_EQ(flashSeverity(), CorvalenSeverity::neutral);
  EXPECT_TRUE(window.accountFlow.username.isEmpty());
  EXPECT_EQ(window.accountChip.button.getButtonText(), "Login");
  EXPECT_EQ(sent("/account/signout").back().body, "{}");

  // The account is signed out by now, so the click would start a sign-in if the helper check did
  // not come before the look at the state.
  probe(window).helperOnline() = false;
  clickChip();
  EXPECT_EQ(flash(), "Pelmo is offline.");
}

// The picture comes from the helper's picture route; what the window decodes is bounded, and an
// avatar address that is not https is never opened.
TEST_F(AccountFlowTest, AvatarsOfEachFormatAndThoseRefused) {
  // A valid picture on disk, so the last case is refused for its address and not for its content.
  const auto localPicture = root.getChildFile("local.png");
  const auto picture = pngBytes(40, 40);
  ASSERT_TRUE(localPicture.replaceWithData(picture.data(), picture.size()));
  std::string oversized = pngBytes(40, 40);
  // 2 MiB is 2 * 1024 * 1024 = 2097152 bytes, and this is one more. The padding follows a complete
  // 40 by 40 PNG, so the byte count is the one limit it breaks.
  oversized.resize(2097153, '\0');
  struct Case {
    const char* name;
    StubReply route;
    juce::String url;
    bool shown;
  };
  // The wide picture is one pixel over 4096 and only 2 high, which keeps its byte count small. The
  // last case answers 404 on the picture route, so the loader goes on to the address itself.
  const Case cases[] = {
      {"PNG", {200, pngBytes(64, 48), "image/png"}, "https://127.0.0.1:1/png", true},
      {"JPEG", {200, jpegBytes(32, 32), "image/jpeg"}, "https://127.0.0.1:1/jpeg", true},
      {"GIF", {200, gifBytes, "image/gif"}, "https://127.0.0.1:1/gif", true},
      {"over 2 MiB", {200, oversized, "image/png"}, "https://127.0.0.1:1/big", false},
      {"over 4096 pixels", {200, pngBytes(4097, 2), "image/png"}, "https://127.0.0.1:1/wide", false},
      {"a file address", {404, "{}"}, juce::URL(localPicture).toString(false), false},
  };
  auto& window = openProject();
  // One window serves all the cases; since each has a different address, publishing it clears the
  // picture left by the case before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the result is published, because a `connected` result requests the picture at
    // once.
    route("/account/avatar", c.route);
    session->publish(accountResult("connected", AccountState::connected, "ada", c.url));
    EXPECT_FALSE(window.accountFlow.avatar.isValid()) << "a new address drops the last picture at once";
    // The picture or its refusal: a minute bounds a broken build only, as reading 2 MiB under
    // the sanitizers on a loaded machine takes seconds.
    ASSERT_TRUE(pumpUntil([&] { return !window.accountFlow.pictureLoading; }, 60000));
    // Both outcomes get this far: a refusal also clears `pictureLoading` and leaves an invalid
    // image.
    EXPECT_EQ(window.accountFlow.avatar.isValid(), c.shown);
    if (c.shown) {
      EXPECT_LE(window.accountFlow.avatar.getWidth(), 256);
    }
  }
  EXPECT_TRUE(localPicture.existsAsFile());
}

// Drives the flow without an editor: results go straight into `apply`, and the fake host records
// flashes, menus, refreshes and state changes.
class AccountFlowAloneTest : public ::testing::Test {
 protected:
  // Lets chip clicks get past the first check in `chipClicked`.
  AccountFlowAloneTest() { host.windowFacts.helperOnline = true; }
  ~AccountFlowAloneTest() override { session->shutdown(true); }

  // A session whose results the test publishes; nothing answers its requests.
  juce::ScopedJuceInitialiser_GUI gui;
  // Declared after `gui`, so it is destroyed while JUCE is still initialised.
  std::shared_ptr<CorvalenAccountSession> session = std::make_shared<CorvalenAccountSession>(juce::File());
  pelmo_testing::FakeClipboard clipboard;
  pelmo_testing::FakeFlowHost host;
  // Declared last because it holds references to `host` and, through the lambda, to `clipboard`;
  // it is destroyed before them.
  CorvalenAccountFlow flow{host, session, [this]() -> CorvalenClipboard& { return clipboard; }};
};

// Each case brings a new flow into a state, clicks once and compares the flash, the copied text
// and the menu. An empty flash means the click said nothing.
TEST_F(AccountFlowAloneTest, TheChipOffersWhatTheAccountStateAllows) {
  struct Case {
    const char* name;
    std::function<void(pelmo_testing::FakeFlowHost&, CorvalenAccountFlow&)> given;
    const char* flash;
    const char* menuHeader;  // the account menu's header, when it opens
    const char* copied;
  };
  const Case cases[] = {
      {"offline helper", [](auto& h, auto&) { h.windowFacts.helperOnline = false; }, "Pelmo is offline.", nullptr, ""},
      {"connected",
       [](auto&, auto& f) { f.apply(accountResult("connected", AccountState::connected, "ada")); }, "",
       "Connected as \xe2\x81\xa8" "ada\xe2\x81\xa9", ""},
      {"remembered",
       [](auto&, auto& f) { f.apply(accountResult("remembered", AccountState::remembered, "ada")); }, "",
       "Account: \xe2\x81\xa8" "ada\xe2\x81\xa9", ""},
      {"signing out", [](auto&, auto& f) { f.apply(accountResult("signing_out", AccountState::signing_out)); },
       "Still disconnecting Pelmo account...", nullptr, ""},
      {"waiting for the browser",
       [](auto&, auto& f) {
         // `accountResult` sets no link, and without one the click would go on to a new sign-in
         // instead of copying.
         auto connecting = accountResult("connecting", AccountState::connecting);
         connecting.browserUrl = "https://svc.test/plugin/connect?x=3";
         f.apply(connecting);
       },
       "Sign-in link copied. Paste it in your browser.", nullptr, "https://svc.test/plugin/connect?x=3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A window, clipboard and flow of its own keep one case's state from reaching the next; the
    // session is the one shared part, and `apply` is called on the flow directly.
    pelmo_testing::FakeFlowHost window;
    window.windowFacts.helperOnline = true;
    pelmo_testing::FakeClipboard board;
    CorvalenAccountFlow account{window, session, [&board]() -> CorvalenClipboard& { return board; }};
    c.given(window, account);
    // Drops whatever the setup flashed, so the checks below see the click's effects alone.
    window.flashes.clear();
    account.chipClicked();
    EXPECT_EQ(window.lastFlash(), c.flash);
    EXPECT_EQ(board.copied, c.copied);
    ASSERT_EQ(window.menus.size(), c.menuHeader != nullptr ? 1u : 0u);
    if (c.menuHeader != nullptr) {
      EXPECT_EQ(window.menus[0].anchor, CorvalenMenuAnchor::accountChip);
      // The section header counts as the first item, so the joined text checks the header and the
      // single entry together.
      EXPECT_EQ(window.menus[0].items.joinIntoString("|"), juce::String::fromUTF8(c.menuHeader) + "|Disconnect account");
      window.answerMenu(0);
      EXPECT_TRUE(window.flashes.empty()) << "a dismissed menu does nothing";
    }
  }
}

// Walks one flow through a chain of results, where each step relies on the state the previous one
// left.
TEST_F(AccountFlowAloneTest, AfterASignInEveryOtherStateFlashesItsMessageCut) {
  flow.apply(accountResult("connecting", AccountState::connecting));
  EXPECT_TRUE(flow.signInPending);
  auto remembered = accountResult("remembered", AccountState::remembered, "ada");
  // `substring` counts characters, not bytes, so 120 of them are cut to 80 and none is split,
  // although each takes two bytes in UTF-8.
  remembered.accountMessage = juce::String::repeatedString("é", 120);
  flow.apply(remembered);
  EXPECT_EQ(host.lastFlash(), juce::String::repeatedString("é", 80));
  EXPECT_EQ(flow.username, "ada");
  EXPECT_FALSE(flow.signInPending);

  // A marker: if `local_only` were announced after `connecting`, it would replace this text.
  host.flash("before", CorvalenSeverity::neutral, false, {});
  flow.apply(accountResult("connecting", AccountState::connecting));
  flow.apply(accountResult("local_only", AccountState::local_only));
  EXPECT_EQ(host.lastFlash(), "before") << "no credential: nothing to announce";

  // Connected after a sign-in: announced once, and the cloud status asked for afresh.
  flow.apply(accountResult("connecting", AccountState::connecting));
  // Forgets earlier requests, so the comparison below proves that this one result asked for the
  // cloud status exactly once.
  host.refreshes.clear();
  flow.apply(accountResult("connected", AccountState::connected, "ada"));
  EXPECT_EQ(host.lastFlash(), "Pelmo account connected.");
  EXPECT_EQ(host.refreshes, std::vector<int>{corvalenPoll::cloudStatus});
  const auto flashes = host.flashes.size();
  flow.apply(accountResult("connected", AccountState::connected, "ada"));
  EXPECT_EQ(host.flashes.size(), flashes) << "a later connected result is not announced";
  EXPECT_TRUE(flow.stateConfirmed);

  // A result without a state name that failed: offline, keeping what is known.
  CorvalenHelperResult silent;
  // The state name stays empty and `ok` is never set, which leads `apply` into its early return:
  // the message is replaced and the names stay.
  silent.message = "Pelmo is unavailable";
  const auto changes = host.stateChanges;
  flow.apply(silent);
  EXPECT_EQ(flow.stateName, "offline");
  EXPECT_EQ(flow.state, AccountState::offline);
  EXPECT_EQ(flow.username, "ada");
  EXPECT_EQ(flow.message, "Pelmo is unavailable");
  EXPECT_GT(host.stateChanges, changes) << "the chip and the cloud controls follow";

  // Signed out: the account's names and picture go.
  flow.apply(accountResult("signed_out", AccountState::signed_out));
  // Empty now, though the offline result just before had kept "ada": a named state outside the
  // known-account ones clears the names.
  EXPECT_TRUE(flow.username.isEmpty());
  EXPECT_TRUE(flow.displayName.isEmpty());
  EXPECT_FALSE(flow.avatar.isValid());
}

}  // namespace
