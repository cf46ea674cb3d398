// The window's fixed geometry and the widths that follow texts (computed with the same measuring
// code as the layout, so only the fixed numbers are constants here).
#include <gtest/gtest.h>

#include "plugin/editor/PluginEditor.h"
#include "plugin/testing/CloudStatusAnswer.h"
#include "plugin/testing/EditorFixture.h"
#include "plugin/testing/EditorProbe.h"

using pelmo_testing::button;
using pelmo_testing::control;
using pelmo_testing::label;
using pelmo_testing::probe;

namespace {

using Rect = juce::Rectangle<int>;

class WindowLayoutTest : public pelmo_testing::EditorFixture {};

// The save button's figures come from its 252 x 36 slot at (14, 273): 0.8888889 of that is 224 x
// 32, and centring adds 14 and 2, giving (28, 275).
TEST_F(WindowLayoutTest, CardsListAndComposerRowsTakeTheirFixedPlaces) {
  auto& window = open();
  EXPECT_EQ(probe(window).headerCard()->getBounds(), Rect(0, 0, 936, 52));
  EXPECT_EQ(probe(window).composerCard()->getBounds(), Rect(20, 73, 280, 367));
  EXPECT_EQ(control<StatusListComponent>(window, "status-list").getBounds(), Rect(318, 73, 598, 367));
  EXPECT_EQ(window.ideaSelector.getBounds(), Rect(14, 0, 252, 32));
  EXPECT_EQ(window.saveSnapshotButton.getBounds(), Rect(28, 275, 224, 32));
  EXPECT_EQ(window.flashLine.label.getBounds(), Rect(14, 317, 252, 18));
  EXPECT_EQ(button(window, "flash-copy").getBounds(), Rect());
  EXPECT_EQ(window.updateButton.getBounds(), Rect()) << "hidden until an update is offered";

  // Showing the flash action narrows the flash text without moving it.
  button(window, "flash-copy").setVisible(true);
  // The layout reads visibility only while it places, so the new flag counts from this call on.
  window.resized();
  EXPECT_EQ(window.flashLine.label.getBounds(), Rect(14, 317, 204, 18));
  EXPECT_EQ(button(window, "flash-copy").getBounds(), Rect(224, 317, 42, 18));
}

// Top and bottom move separately: a notice pushes the caption from 50 to 74, and a hint raises the
// note's end from 253 to 203. The note starts 26 below the caption's top, so its height is 253 -
// 76 = 177 with neither row and 203 - 100 = 103 with both.
TEST_F(WindowLayoutTest, TheNoteEditorTakesWhatTheNoticeAndHintRowsLeave) {
  struct Case {
    bool notice, hint;
    Rect caption, note;
  };
  const Case cases[] = {
      {false, false, {14, 50, 252, 18}, {14, 76, 252, 177}},
      {false, true, {14, 50, 252, 18}, {14, 76, 252, 127}},
      {true, false, {14, 74, 252, 18}, {14, 100, 252, 153}},
      {true, true, {14, 74, 252, 18}, {14, 100, 252, 103}},
  };
  auto& window = open();
  // One window goes through all four rows, so each row sets both pairs of flags itself. The third
  // switches off the hint that the second had on, which also checks that the hint's room returns
  // to the note.
  for (const auto& c : cases) {
    label(window, "project-notice").setVisible(c.notice);
    button(window, "hide-project-notice").setVisible(c.notice);
    label(window, "save-hint").setVisible(c.hint);
    button(window, "hide-save-hint").setVisible(c.hint);
    window.resized();
    EXPECT_EQ(label(window, "note-caption").getBounds(), c.caption) << c.notice << c.hint;
    EXPECT_EQ(window.snapshotNoteEditor.getBounds(), c.note) << c.notice << c.hint;
    if (c.notice) {
      EXPECT_EQ(button(window, "hide-project-notice").getBounds(), Rect(228, 50, 38, 20));
      EXPECT_EQ(label(window, "project-notice").getBounds(), Rect(14, 50, 214, 20));
    }
    if (c.hint) {
      EXPECT_EQ(button(window, "hide-save-hint").getBounds(), Rect(182, 207, 84, 40));
      EXPECT_EQ(label(window, "save-hint").getBounds(), Rect(14, 207, 160, 40));
    }
  }
}

TEST_F(WindowLayoutTest, TheAccountChipFollowsItsLabelAndFlags) {
  auto& window = open();
  const auto font = preferredFont(12.0f, 500.0f);
  // Labels by their measured width in the chip's font.
  juce::String narrow = "a", wide = "a";
  while (juce::roundToInt(corvalenTextWidth(narrow + "a", font)) <= 50) narrow += "a";
  while (juce::roundToInt(corvalenTextWidth(wide, font)) <= 200) wide += "m";
  const int narrowWidth = juce::roundToInt(corvalenTextWidth(narrow, font));
  // The loop measures narrow with one more letter and not narrow itself, so a font whose single
  // letter is wider than 50 would get past it; the test stops here in that case.
  ASSERT_LE(narrowWidth, 50);

  struct Case {
    AccountChipState state;
    int width;
  };
  // One letter more than narrow measures at least 51, and 51 + 65 = 116, so the second row begins
  // where the minimum width ends. There the measured text counts up to 155, and 155 + 65 is the
  // 220 expected of the wide label.
  const Case cases[] = {
      {{narrow, "A", true, false, true}, 116},
      {{narrow + "a", "A", true, false, true},
       juce::jmax(116, juce::jmin(juce::roundToInt(corvalenTextWidth(narrow + "a", font)), 155) + 65)},
      {{wide, "A", false, false, true}, 220},
      {AccountChipState::neutral("Login"), 96},
      {AccountChipState::attention("Pelmo offline"), 124},
  };
  for (const auto& c : cases) {
    window.accountChip.button.setState(c.state);
    window.resized();
    EXPECT_EQ(window.accountChip.button.getBounds(), Rect(916 - c.width, 8, c.width, 36)) << c.state.label;
  }
}

TEST_F(WindowLayoutTest, CloudControlsShowOnlyWithALinkOrAStateThatHasThem) {
  auto& window = open();
  window.accountChip.button.setState(AccountChipState::neutral("Login"));  // 96 wide: R = 916 - 96 - 12 = 808
  struct Case {
    const char* projectId;
    const char* stateName;
    CloudState state;
    bool shown;
  };
  // A link is neither enough nor always needed: local_ahead shows the buttons without one, safe
  // needs one, and remote_missing and remote_unavailable hide them even with one.
  const Case cases[] = {
      {"", "checking", CloudState::checking, false},
      {"", "local_ahead", CloudState::local_ahead, true},
      {"", "safe", CloudState::safe, false},
      {"p1", "safe", CloudState::safe, true},
      {"p1", " Remote_Missing ", CloudState::remote_missing, false},
      {"p1", "remote_unavailable", CloudState::remote_unavailable, false},
  };
  for (const auto& c : cases) {
    // The rows without a link come first: a reply naming no remote keeps the one before.
    const auto remote = pelmo_testing::remoteProject(c.projectId);
    // Only checking is put on the window directly; the other rows send stateName in a reply, and
    // their state value just picks this branch.
    if (c.state == CloudState::checking) {
      pelmo_testing::showCloudState(window, c.state, remote);
    } else {
      pelmo_testing::answerCloudStatus(window, pelmo_testing::cloudStatusReply(c.stateName, remote));
    }
    window.resized();
    EXPECT_EQ(button(window, "sync").isVisible(), c.shown) << c.stateName;
    if (c.shown) {
      EXPECT_EQ(window.historyButton.getBounds(), Rect(808 - 174, 8, 38, 36));
      EXPECT_EQ(button(window, "sync").getBounds(), Rect(808 - 128, 8, 38, 36));
      EXPECT_EQ(button(window, "sync-menu").getBounds(), Rect(808 - 90, 8, 24, 36));
      EXPECT_EQ(button(window, "pull").getBounds(), Rect(808 - 62, 8, 38, 36));
      EXPECT_EQ(button(window, "pull-menu").getBounds(), Rect(808 - 24, 8, 24, 36));
    } else {
      EXPECT_EQ(window.historyButton.getBounds(), Rect(808 - 38, 8, 38, 36)) << "next to the gap before the chip";
      // The range is evaluated before the loop variable comes into scope, so the calls to button
      // in it still reach the helper function.
      for (auto* button : {&button(window, "sync"), &button(window, "sync-menu"), &button(window, "pull"),
                           &button(window, "pull-menu")}) {
        EXPECT_EQ(button->getBounds(), Rect());
      }
    }
  }
}

TEST_F(WindowLayoutTest, ALongProjectNameStopsAtItsLimitAndTheRemoteStaysRightAligned) {
  processor.setProjectFolder("/Songs/" + juce::String::repeatedString("Very Long Project Name ", 8));
  processor.rememberProjectDAW("ableton");
  auto& window = open();
  // The placing takes the label's text and the logo's visibility as it finds them, so whatever
  // refreshes them has to run before resized().
  probe(window).updateProjectChrome();
  window.resized();
  EXPECT_TRUE(control<juce::ImageComponent>(window, "project-daw-logo").isVisible());
  EXPECT_EQ(control<juce::ImageComponent>(window, "project-daw-logo").getBounds(), Rect(20, 17, 18, 18));
  EXPECT_EQ(label(window, "project-label").getBounds().getWidth(), 238) << "260 with the logo's 22";
  // Repeats the layout's own formula, text width plus 43 held between 150 and 286, so the two must
  // change together. A match means the button got its full width and was not squeezed by the long
  // name.
  const int remote =
      juce::jlimit(150, 286,
                   juce::roundToInt(corvalenTextWidth(control<RemoteProjectButton>(window, "remote-project").text,
                                                      preferredFont(11.5f, 500.0f)) +
                                    43.0f));
  const auto bounds = control<RemoteProjectButton>(window, "remote-project").getBounds();
  EXPECT_EQ(bounds.getWidth(), remote);
  // The 16 is what place() takes off the edge returned by placeHeaderRight(), which is the history
  // button's left side.
  EXPECT_EQ(bounds.getRight(), window.historyButton.getX() - 16);
}

}  // namespace
