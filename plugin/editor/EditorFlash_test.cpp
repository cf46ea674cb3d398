// Flash messages against the injected clock: expiry, stale expiries, pause and resume, and the
// delayed link flash of the timer.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "plugin/cloud/CloudReplies.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/testing/CloudStatusAnswer.h"
#include "plugin/testing/EditorFixture.h"
#include "plugin/testing/EditorProbe.h"

using pelmo_testing::button;
using pelmo_testing::probe;

namespace {

// Opens a fresh window for each test. Advancing the scheduler runs the callbacks that fall due and
// moves the clock as well, which the pause test relies on when it expects an exact remaining time.
class EditorFlashTest : public pelmo_testing::EditorFixture {
 protected:
  void SetUp() override { open(); }
  juce::String flash() const { return editor->flashLine.text(); }

  // A sync of a linked project whose reply offers the project's page at `url`, as the helper
  // answers one that made the remote project.
  void syncOffering(const std::string& url) {
    scheduler->advance(8000);  // past the guard of a sync confirmed before, so the poll is applied
    probe(*editor).hasProjectFolder() = true;
    processor.setProjectFolder("/Songs/Demo");
    bringOnline(false);
    editor->accountFlow.state = AccountState::connected;
    editor->accountFlow.stateConfirmed = true;
    pelmo_testing::answerCloudStatus(*editor, CloudState::local_ahead, pelmo_testing::remoteProject("p1"));
    // Emptied so that the check after start() proves this sync sent a request. On a second call
    // within one test, the completion left from the first would satisfy it.
    completion = nullptr;
    // The sender keeps the completion instead of answering, so the reply arrives only when the
    // helper calls it below.
    probe(*editor).cloudCalls().sender = [this](const CorvalenCloudRequest&, CorvalenHelperCompletion sent) {
      completion = std::move(sent);
    };
    editor->syncFlow.start();
    ASSERT_TRUE(completion);
    // The reply goes through the real parser. The url is pasted into the JSON as it is, so it must
    // hold no quote or backslash.
    completion(parseCloudResponse(
        juce::JSON::parse(juce::String(R"({"ok":true,"state":"synced","syncedCheckpoints":3,"showProjectUrl":true,)"
                                       R"("projectUrl":")" + url + R"("})")),
        200));
    ASSERT_EQ(flash(), "Synced 3 checkpoints.");
  }

  CorvalenHelperCompletion completion;  // the sync's, once sent
};

// The two advances stand on either side of the limit: at 4999 ms the text is still there, at 5000
// it is gone. The empty summary passed in becomes the general sentence, and that sentence outlives
// the text.
TEST_F(EditorFlashTest, AnErrorExpiresAfterFiveSecondsEvenWhenNotTimed) {
  probe(*editor).setFlashMessage("Could not save.", CorvalenSeverity::error, false, {});
  EXPECT_EQ(probe(*editor).flashDurationMs(), 5000);
  EXPECT_EQ(probe(*editor).flashExpiresAtMs(), clock.now + 5000);
  EXPECT_EQ(probe(*editor).flashSummary(), "Something went wrong.");
  scheduler->advance(4999);
  EXPECT_EQ(flash(), "Could not save.");
  const auto revision = editor->flashLine.revision();
  scheduler->advance(1);
  EXPECT_EQ(flash(), "");
  EXPECT_EQ(editor->flashLine.revision(), revision) << "an expiry keeps the revision";
  EXPECT_EQ(probe(*editor).flashSummary(), "Something went wrong.");
}

// The severity alone decides what the page shows (the label's colour) and whether an untimed
// flash expires; an in-place change of a flash keeps them in step.
TEST_F(EditorFlashTest, TheSeverityDecidesTheColourAndWhetherAnUntimedFlashExpires) {
  struct Case {
    CorvalenSeverity severity;
    juce::uint32 colour;
    bool expires;
  };
  const Case cases[] = {
      {CorvalenSeverity::neutral, 0xff99a5b8, false},
      {CorvalenSeverity::warning, 0xffdba34a, false},
      {CorvalenSeverity::success, 0xff5eead4, false},
      {CorvalenSeverity::error, 0xffee6b6b, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.severity));
    // Each message replaces the one before, so the cases need no time to pass between them.
    probe(*editor).setFlashMessage("message", c.severity, false, {});
    EXPECT_EQ(probe(*editor).flashSeverity(), c.severity);
    EXPECT_EQ(editor->flashLine.label.findColour(juce::Label::textColourId).getARGB(), c.colour);
    EXPECT_EQ(probe(*editor).flashDurationMs(), c.expires ? 5000 : 0);
  }
  // The loop ends on the error flash, so this turns a red label teal without showing a new
  // message.
  probe(*editor).showFlashSeverity(CorvalenSeverity::success);
  EXPECT_EQ(editor->flashLine.label.findColour(juce::Label::textColourId).getARGB(), 0xff5eead4u);
}

// An untimed warning schedules no expiry at all, so a whole minute passes without clearing it.
TEST_F(EditorFlashTest, AProgressFlashStaysUntilReplaced) {
  probe(*editor).setFlashMessage("Saving snapshot...", CorvalenSeverity::warning, false, "Saving");
  EXPECT_EQ(probe(*editor).flashDurationMs(), 0);
  EXPECT_EQ(probe(*editor).flashExpiresAtMs(), 0);
  scheduler->advance(60000);
  EXPECT_EQ(flash(), "Saving snapshot...");
}

// The first flash is due at 5000 ms. The second, shown at 2000, is due at 7000. The advance to
// 5000 runs the first callback, which finds another revision, and the last advance reaches 7000.
TEST_F(EditorFlashTest, TheExpiryOfAReplacedFlashDoesNothing) {
  probe(*editor).setFlashMessage("first", CorvalenSeverity::neutral, true, {});
  scheduler->advance(2000);
  probe(*editor).setFlashMessage("second", CorvalenSeverity::neutral, true, {});
  scheduler->advance(3000);  // the first one's expiry fires now
  EXPECT_EQ(flash(), "second");
  scheduler->advance(2000);
  EXPECT_EQ(flash(), "");
}

// Of 5000 ms, 3800 have passed, which leaves 1200. The original callback falls due during the
// pause and is ignored. The resume at 13800 moves the expiry to 15000, so 1199 ms later the text
// still stands and one more clears it.
TEST_F(EditorFlashTest, PauseKeepsTheRemainingTimeForTheResume) {
  probe(*editor).setFlashMessage("Snapshot saved.", CorvalenSeverity::neutral, true, {});
  scheduler->advance(3800);  // 1200 ms left
  EXPECT_FALSE(probe(*editor).setFlashPaused(editor->flashLine.revision() - 1, true)) << "an old revision is ignored";
  ASSERT_TRUE(probe(*editor).setFlashPaused(editor->flashLine.revision(), true));
  EXPECT_EQ(probe(*editor).flashPausedRemainingMs(), 1200);
  EXPECT_FALSE(probe(*editor).setFlashPaused(editor->flashLine.revision(), true)) << "already paused";
  scheduler->advance(10000);
  EXPECT_EQ(flash(), "Snapshot saved.");
  ASSERT_TRUE(probe(*editor).setFlashPaused(editor->flashLine.revision(), false));
  EXPECT_EQ(probe(*editor).flashPausedRemainingMs(), 0);
  scheduler->advance(1199);
  EXPECT_EQ(flash(), "Snapshot saved.");
  scheduler->advance(1);
  EXPECT_EQ(flash(), "");
}

// An untimed flash has a duration of 0, and the pause is refused on that ground even though the
// revision is current.
TEST_F(EditorFlashTest, AnUntimedFlashCannotBePaused) {
  probe(*editor).setFlashMessage("Saving snapshot...", CorvalenSeverity::warning, false, {});
  EXPECT_FALSE(probe(*editor).setFlashPaused(editor->flashLine.revision(), true));
}

// The url has spaces around it, a query and a fragment. The message shows only host and path,
// while the tooltip and the clipboard keep the whole trimmed url. The first tick leaves the sync's
// own message in place and the second shows the link.
TEST_F(EditorFlashTest, TheLinkFlashShowsTwoTicksLaterUnlessAnotherFlashCame) {
  syncOffering("  https://Example.test/team/song?ref=sync#top ");
  editor->timerCallback();
  EXPECT_EQ(flash(), "Synced 3 checkpoints.");
  editor->timerCallback();
  EXPECT_EQ(flash(), "Remote project created: Example.test/team/song");
  EXPECT_EQ(probe(*editor).flashSeverity(), CorvalenSeverity::success);
  EXPECT_EQ(editor->flashLine.label.getTooltip(), "https://Example.test/team/song?ref=sync#top");
  EXPECT_EQ(probe(*editor).flashAction(), 1);
  EXPECT_TRUE(button(*editor, "flash-copy").isVisible());
  EXPECT_EQ(button(*editor, "flash-copy").getButtonText(), "Copy");
  // The link flash stays longer than the 5000 ms of an ordinary timed flash.
  EXPECT_EQ(probe(*editor).flashDurationMs(), 7500);
  editor->buttonClicked(&button(*editor, "flash-copy"));
  EXPECT_EQ(clipboard->copied, "https://Example.test/team/song?ref=sync#top");
  EXPECT_EQ(flash(), "Project link copied.");

  // One tick passes and then another message comes. It sets the waiting ticks to 0, so the tick
  // that would have shown the link leaves the new message alone.
  syncOffering("https://example.test/other");
  editor->timerCallback();
  probe(*editor).setFlashMessage("Saving snapshot...", CorvalenSeverity::warning, false, {});
  EXPECT_EQ(editor->syncFlow.projectLinkTicks, 0);
  editor->timerCallback();
  EXPECT_EQ(flash(), "Saving snapshot...");
}

}  // namespace
