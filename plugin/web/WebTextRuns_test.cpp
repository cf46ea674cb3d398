/*
 * Checks the text runs built for the page against JUCE's own layout, and the wording of an
 * upload's remaining time. The dialog tests create a real alert window and pass it on with the
 * same title and message it was made from; the tooltip tests compare with a layout built beside
 * them or with the same text free of bidi controls. Menu sizes are asked of a look-and-feel that
 * gives fixed answers and records what it was asked. The window tests share a fixture that keeps
 * JUCE's GUI running, while the time estimates work on plain values.
 */
#include "plugin/web/WebTextRuns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/helper/CompactJSON.h"
#include "plugin/runtime/UserTextIsolation.h"
#include "plugin/testing/HeadlessDisplay.h"
#include "plugin/web/RemainingTimeText.h"

namespace {

class WebTextRunsTest : public ::testing::Test {
 protected:
  // Dialog text wraps at a share of the alert's parent width, which for a window without a parent
  // comes from the display, so a screen has to exist before any layout.
  void SetUp() override { pelmo_testing::ensureScreen(); }

  // An alert window as JUCE's default look-and-feel lays it out for the editor.
  std::unique_ptr<juce::AlertWindow> alert(const juce::String& title, const juce::String& message,
                                           juce::MessageBoxIconType icon) {
    // The look-and-feel hands back a raw pointer that the caller owns; the unique_ptr deletes the
    // window at the end of the test.
    return std::unique_ptr<juce::AlertWindow>(juce::LookAndFeel::getDefaultLookAndFeel().createAlertWindow(
        title, message, "OK", {}, {}, icon, 1, nullptr));
  }

  // As a fixture member this is built before SetUp and destroyed after the test body's locals, so
  // JUCE outlives every window a test creates.
  juce::ScopedJuceInitialiser_GUI gui;
};

// Runs once without and once with an icon, because the icon decides both the left edge and whether
// the text is centred.
TEST_F(WebTextRunsTest, DialogRunsFollowTheAlertWindowsOwnLayout) {
  const juce::String title = "Save before switching?";
  const juce::String message = "Your project has changes that are not in a snapshot yet.\r\nSave them first.";
  for (const auto icon : {juce::MessageBoxIconType::NoIcon, juce::MessageBoxIconType::WarningIcon}) {
    auto window = alert(title, message, icon);
    const auto runs = pelmo::corvalenWebDialogTextRuns(*window, title, message);
    // One run for the title and one for each side of the message's line break is the least there
    // can be; wrapping may add more.
    ASSERT_GE(runs.size(), 3);
    int lastTitleLine = -1, firstMessageLine = -1;
    juce::String text;
    for (const auto& run : *runs.getArray()) {
      const bool isTitle = run["isTitle"];
      EXPECT_EQ(static_cast<double>(run["fontHeight"]), isTitle ? 18.0 : 16.0);
      EXPECT_EQ(static_cast<int>(run["fontWeight"]), isTitle ? 700 : 400);
      EXPECT_EQ(run["fontFamily"].toString(), "<Sans-Serif>");
      // A run's y is its baseline less the font's ascent; the tolerance covers the rounding of
      // float sums.
      EXPECT_NEAR(static_cast<double>(run["baseline"]) - static_cast<double>(run["y"]),
                  static_cast<double>(run["fontAscent"]), 1e-4);
      EXPECT_EQ(run["colour"].toString().length(), 8);
      EXPECT_FALSE(run["text"].toString().containsAnyOf("\r\n"));
      if (icon != juce::MessageBoxIconType::NoIcon) {
        // With an icon the text area starts at 81 and gets no centring offset, so no run may begin
        // further left.
        EXPECT_GE(static_cast<double>(run["x"]), 81.0);
      }
      if (isTitle) lastTitleLine = run["line"];
      if (!isTitle && firstMessageLine < 0) firstMessageLine = run["line"];
      text << run["text"].toString();
    }
    EXPECT_EQ(firstMessageLine, lastTitleLine + 2) << "the blank line between title and message gives no run";
    // Spaces are left out on both sides so that the comparison doesn't depend on how wrapping
    // treats the space at a line's end.
    EXPECT_EQ(text.removeCharacters(" "), (title + message).removeCharacters(" \r\n"));
  }
}

TEST_F(WebTextRunsTest, DialogRunsLayOutOnlyTheFirst2048CharactersAndCentreWithoutIcon) {
  // 240 repeats of nine characters make 2160, so "TAIL" starts beyond the 2048 characters that are
  // laid out.
  const auto message = juce::String::repeatedString("abcdefgh ", 240) + "TAIL";
  auto window = alert("Long", message, juce::MessageBoxIconType::NoIcon);
  const auto runs = pelmo::corvalenWebDialogTextRuns(*window, "Long", message);
  juce::String text;
  for (const auto& run : *runs.getArray()) text << run["text"].toString();
  EXPECT_FALSE(text.contains("TAIL"));
  // The cut falls inside a word: 2048 is 227 whole repeats and "abcde", which is 1821 letters, or
  // 1825 with the title's four.
  EXPECT_EQ(text.removeCharacters(" ").length(), juce::String("Long").length() + message.substring(0, 2048).removeCharacters(" ").length());

  auto titleOnly = alert("Only a title", {}, juce::MessageBoxIconType::NoIcon);
  const auto alone = pelmo::corvalenWebDialogTextRuns(*titleOnly, "Only a title", {});
  // An empty message adds no line breaks either, so the title stands alone as a single run.
  ASSERT_EQ(alone.size(), 1);
  EXPECT_TRUE(static_cast<bool>(alone[0]["isTitle"]));
  // The text area starts at 1 and is 2 narrower than the window, so in a window 400 wide the run's
  // middle should lie near 200.
  const double centre = static_cast<double>(alone[0]["x"]) + static_cast<double>(alone[0]["width"]) / 2;
  EXPECT_NEAR(centre, 1 + (titleOnly->getWidth() - 2) / 2.0, 2.0) << "centred in the text area";
  auto empty = alert({}, {}, juce::MessageBoxIconType::NoIcon);
  EXPECT_EQ(pelmo::corvalenWebDialogTextRuns(*empty, {}, {}).size(), 0);
}

TEST_F(WebTextRunsTest, TooltipsAreBoxedAsTheNativeTooltipWindow) {
  juce::LookAndFeel_V4 lookAndFeel;
  lookAndFeel.setColour(juce::TooltipWindow::backgroundColourId, juce::Colour(0xff151b24));
  lookAndFeel.setColour(juce::TooltipWindow::textColourId, juce::Colours::white);
  // A half-transparent colour shows that alpha is kept and written first.
  lookAndFeel.setColour(juce::TooltipWindow::outlineColourId, juce::Colour(0x801b222c));

  const auto layout = pelmo::corvalenWebTooltipLayout(lookAndFeel, "Choose a remote project.");
  EXPECT_EQ(static_cast<int>(layout["cornerRadius"]), 5);
  EXPECT_EQ(layout["backgroundColour"].toString(), "FF151B24");
  EXPECT_EQ(layout["outlineColour"].toString(), "801B222C");
  ASSERT_EQ(layout["textRuns"].size(), 1);
  const auto& run = layout["textRuns"][0];
  EXPECT_EQ(run["colour"].toString(), "FFFFFFFF");
  EXPECT_EQ(static_cast<double>(run["fontHeight"]), 13.0);
  EXPECT_EQ(static_cast<int>(run["fontWeight"]), 700);
  EXPECT_EQ(run["fontFamily"].toString(), "<Sans-Serif>");
  // Tooltips pass a title length of -1, which leaves the property out altogether instead of
  // setting it to false.
  EXPECT_FALSE(run.getDynamicObject()->hasProperty("isTitle"));
  // The box adds 14 and 6 and truncates, so the layout sits 6.5 to 7 and 2.5 to 3 pixels in.
  juce::AttributedString text;
  text.setJustification(juce::Justification(36));
  text.setWordWrap(juce::AttributedString::byChar);
  text.append("Choose a remote project.", juce::Font(13.0f, juce::Font::bold));
  juce::TextLayout reference;
  reference.createLayoutWithBalancedLineLengths(text, 400.0f);
  EXPECT_EQ(static_cast<int>(layout["width"]), static_cast<int>(reference.getWidth() + 14.0f));
  EXPECT_EQ(static_cast<int>(layout["height"]), static_cast<int>(reference.getHeight() + 6.0f));
  // A run's x is the box inset plus the line's origin plus its leftmost glyph's anchor; taking the
  // last two from the reference layout leaves the inset alone.
  const double horizontal = static_cast<double>(run["x"]) - reference.getLine(0).lineOrigin.x -
                            reference.getLine(0).runs[0]->glyphs.getReference(0).anchor.x;
  // A layout 100.3 wide gives a box of 114 after truncation and an inset of 6.85. The inset
  // reaches 7 only when nothing is cut off, and stays above 6.5 because less than one pixel is
  // lost.
  EXPECT_GT(horizontal, 6.5 - 1e-4);
  EXPECT_LE(horizontal, 7.0 + 1e-4);

  const auto wrapped = pelmo::corvalenWebTooltipLayout(
      lookAndFeel, juce::String::repeatedString("Supercalifragilistic", 12) + "\r\nnext line\n\nlast");
  // 414 is the 400 wrapping width plus the 14 the box adds. The first word has 240 letters and no
  // white space, so it fits only if it is broken.
  EXPECT_LE(static_cast<int>(wrapped["width"]), 414);
  int lines = 0;
  for (const auto& line : *wrapped["textRuns"].getArray()) {
    EXPECT_FALSE(line["text"].toString().containsAnyOf("\r\n"));
    // The highest line index is used because the blank line has no run; counting runs would miss
    // it.
    lines = std::max(lines, static_cast<int>(line["line"]) + 1);
  }
  // Five is the long word on at least two lines, then "next line", the blank line and "last".
  EXPECT_GE(lines, 5) << "a word wider than the box breaks between characters, and every break starts a line";
}

// The isolates around a user's text take no room on the page: a tooltip or dialog holding one is
// laid out as the same text without them, and its runs carry them to the page.
TEST_F(WebTextRunsTest, IsolatesAroundAUserTextTakeNoRoomAndReachThePage) {
  juce::LookAndFeel_V4 lookAndFeel;
  // The literal is split after the first three bytes because the "e" of "evil" is a hexadecimal
  // digit and would be read as part of the escape before it. The name thus brings bidi controls of
  // its own in addition to the isolates.
  const auto evil = juce::String::fromUTF8("\xe2\x80\xae" "evil.exe" "\xe2\x80\xac");
  const auto marked = "Connected to " + isolatedUserText(evil) + ". Click for account options.";
  const juce::String plain = "Connected to evil.exe. Click for account options.";
  const auto joined = [](const juce::var& runs) {
    juce::String text;
    for (const auto& run : *runs.getArray()) text << run["text"].toString();
    return text;
  };
  const auto tooltip = pelmo::corvalenWebTooltipLayout(lookAndFeel, marked);
  const auto plainTooltip = pelmo::corvalenWebTooltipLayout(lookAndFeel, plain);
  EXPECT_EQ(static_cast<int>(tooltip["width"]), static_cast<int>(plainTooltip["width"]));
  EXPECT_EQ(static_cast<double>(tooltip["textRuns"][0]["width"]), static_cast<double>(plainTooltip["textRuns"][0]["width"]));
  // Every control must come back in its place: one that follows the name travels with the next
  // visible character, here the full stop.
  EXPECT_EQ(joined(tooltip["textRuns"]), marked);

  const juce::String title = "Open idea";
  auto window = alert(title, marked, juce::MessageBoxIconType::QuestionIcon);
  const auto runs = pelmo::corvalenWebDialogTextRuns(*window, title, marked);
  // Both texts are laid out against the same window, so its parent width, fonts and icon can't
  // account for a difference.
  const auto plainRuns = pelmo::corvalenWebDialogTextRuns(*window, title, plain);
  ASSERT_EQ(runs.size(), plainRuns.size());
  for (int i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(static_cast<double>(runs[i]["width"]), static_cast<double>(plainRuns[i]["width"])) << i;
    EXPECT_EQ(static_cast<bool>(runs[i]["isTitle"]), static_cast<bool>(plainRuns[i]["isTitle"])) << i;
  }
  // The title's runs come first, so only the end of the joined text is compared with the message.
  EXPECT_TRUE(joined(runs).endsWith(marked.removeCharacters("\n"))) << joined(runs);
}

// A look-and-feel that answers fixed item sizes and records what it was asked to measure.
class FixedMenuMetrics : public juce::LookAndFeel_V4, public pelmo::PopupMenuSectionHeaderMetrics {
 public:
  void getIdealPopupMenuItemSizeWithOptions(const juce::String& text, bool isSeparator, int standardHeight,
                                            int& width, int& height, const juce::PopupMenu::Options&) override {
    // The incoming width and height are recorded before they are overwritten, which shows the
    // starting values the caller passes in.
    measured.push_back(text.toStdString() + (isSeparator ? " (separator)" : "") + " @" + std::to_string(standardHeight) +
                       " from " + std::to_string(width) + "x" + std::to_string(height));
    width = 250;
    // 900 and 0 lie outside the permitted 1 to 600, so "tall" and "flat" exercise both ends of the
    // clamp.
    height = text == "tall" ? 900 : text == "flat" ? 0 : 36;
  }
  void getIdealPopupMenuSectionHeaderSizeWithOptions(const juce::String& text, int standardHeight, int& width,
                                                     int& height, const juce::PopupMenu::Options&) override {
    // The prefix tells this call apart from an ordinary item's, proving that a header was measured
    // by its own method.
    measured.push_back("header " + text.toStdString() + " @" + std::to_string(standardHeight));
    width = 190;
    height = 30;
  }
  std::vector<std::string> measured;
};

TEST_F(WebTextRunsTest, MenuItemSizesComeFromTheLookAndFeel) {
  FixedMenuMetrics metrics;
  juce::PopupMenu menu;
  menu.addItem(juce::PopupMenu::Item("Copy").setID(1));
  auto withKey = juce::PopupMenu::Item("Paste").setID(2);
  withKey.shortcutKeyDescription = "Ctrl+V";
  menu.addItem(withKey);
  menu.addItem(juce::PopupMenu::Item("tall").setID(3));
  menu.addItem(juce::PopupMenu::Item("flat").setID(4));
  menu.addSectionHeader("Section");
  menu.addSeparator();
  const auto options = juce::PopupMenu::Options().withStandardItemHeight(22);
  std::vector<std::pair<int, int>> sizes;
  // With false the iterator stays out of submenus; items come in the order they were added, which
  // the expected lists rely on.
  for (juce::PopupMenu::MenuItemIterator it(menu, false); it.next();) {
    const auto size = pelmo::webMenuItemSize(metrics, it.getItem(), options);
    sizes.emplace_back(size.width, size.height);
  }
  // The separator also gets 250 by 36, since the fake look-and-feel answers by text alone.
  EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{250, 36}, {250, 36}, {250, 600}, {250, 1}, {190, 30}, {250, 36}}));
  // A shortcut is measured as part of the text, three spaces after it; a separator has no text, so
  // only its mark is recorded.
  EXPECT_EQ(metrics.measured, (std::vector<std::string>{"Copy @22 from 80x16", "Paste   Ctrl+V @22 from 80x16",
                                                        "tall @22 from 80x16", "flat @22 from 80x16", "header Section @22",
                                                        " (separator) @22 from 80x16"}));
}

TEST(RemainingTimeText, EstimatesFromTheSampledRate) {
  // Uploads of 1000 bytes a second over 2 s; the total sets the seconds left.
  auto upload = [](std::int64_t total, std::int64_t newest) {
    CorvalenUploadTimeEstimate estimate;
    estimate.totalBytes = total;
    // Times are in milliseconds: 2000 bytes between 1000 and 3000 make 1000 bytes a second. A
    // total 3725000 bytes above the newest sample thus leaves 3725 seconds, or 1h 2m 5s.
    estimate.samples = {{1000.0, newest - 2000}, {3000.0, newest}};
    estimate.lastProgressTime = 3000.0;
    return estimate;
  };
  const struct {
    std::int64_t total;
    std::int64_t newest;
    double now;
    const char* text;
  } cases[] = {
      {2000 + 59000, 2000, 3000, "59s remaining"},
      {2000 + 60000, 2000, 3000, "1m 0s remaining"},
      {2000 + 125000, 2000, 3000, "2m 5s remaining"},
      {2000 + 3599000, 2000, 3000, "59m 59s remaining"},
      {2000 + 3600000, 2000, 3000, "1h 0m 0s remaining"},
      {2000 + 3725000, 2000, 3000, "1h 2m 5s remaining"},
      {2000, 2000, 3000, "1s remaining"},                  // reached the total
      {1000, 2000, 3000, "1s remaining"},                  // past the total: clamped, never negative
      {0, 2000, 3000, ""},                                 // no total
      {-5, 2000, 3000, ""},
      {std::int64_t{1} << 62, 2000, 3000, ""},             // beyond any int
      {100000, 2000, 2500, ""},                            // newest sample in the future
      {100000, 2000, 8000, ""},                            // no progress for 5 s
      {100000, 2000, std::numeric_limits<double>::infinity(), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pelmo::remainingTimeText(upload(c.total, c.newest), c.now).toStdString(), c.text)
        << c.total << " " << c.now;
  }
  auto young = upload(100000, 2000);
  // The samples now span 1500 to 3000, only 1.5 s, and no estimate is expected.
  young.samples.front().time = 1500.0;  // less than 2 s of samples
  EXPECT_EQ(pelmo::remainingTimeText(young, 3000.0), "");
  auto stalled = upload(100000, 2000);
  // Both samples now hold 2000 bytes, so the rate is zero and gives no time to divide by.
  stalled.samples.front().completedBytes = 2000;  // no growth
  EXPECT_EQ(pelmo::remainingTimeText(stalled, 3000.0), "");
  auto one = upload(100000, 2000);
  // A single sample spans no time, so no rate can be taken from it.
  one.samples.pop_front();
  EXPECT_EQ(pelmo::remainingTimeText(one, 3000.0), "");
}

}  // namespace
