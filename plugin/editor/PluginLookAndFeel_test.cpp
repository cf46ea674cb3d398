// Fonts by weight and the popup-menu metrics the page's menus use.
#include "plugin/editor/PluginLookAndFeel.h"

#include <gtest/gtest.h>

namespace {

// Expected sizes are computed from text measured at run time, not from fixed pixel counts, so the
// tests hold where glyph widths differ slightly between platforms.
class PluginLookAndFeelTest : public ::testing::Test {
 protected:
  int measuredMenu(const juce::String& text) {
    return juce::roundToInt(corvalenTextWidth(text, lookAndFeel.getPopupMenuFont()));
  }
  int measuredSmall(const juce::String& text) {
    return juce::roundToInt(corvalenTextWidth(text, preferredFont(11.0f, 400.0f)));
  }
  // Declared before lookAndFeel so that JUCE is running when that is constructed and, as members
  // are destroyed in reverse order, still running when it goes.
  juce::ScopedJuceInitialiser_GUI gui;
  CorvalenLookAndFeel lookAndFeel;
};

TEST_F(PluginLookAndFeelTest, WeightsChooseTheirFace) {
  struct Case {
    float weight;
    juce::String face;
  };
  // Each threshold is approached from both sides, for example 499 and 500, so a shifted comparison
  // would put a weight in the wrong group.
  const Case cases[] = {{400.0f, "Regular"}, {499.0f, "Regular"}, {500.0f, "Medium"}, {599.9f, "Medium"},
                        {600.0f, "Semibold"}, {699.9f, "Semibold"}, {700.0f, "Bold"}, {900.0f, "Bold"}};
  // The faces are told apart by how wide they set the same text.
  std::map<juce::String, float> widths;
  for (const auto& c : cases) {
    const auto font = preferredFont(20.0f, c.weight);
    EXPECT_FLOAT_EQ(font.getHeight(), 20.0f);
    const float width = corvalenTextWidth("Save snapshot MMMM", font);
    // The first weight of a face records its width and later ones must match it: 499 has to set
    // the text exactly as wide as 400 did.
    if (widths.count(c.face) != 0) {
      EXPECT_FLOAT_EQ(widths[c.face], width) << c.weight;
    }
    widths[c.face] = width;
  }
  EXPECT_LT(widths["Regular"], widths["Bold"]);
  EXPECT_EQ(corvalenTextWidth("", preferredFont(12.0f, 400.0f)), 0.0f);
}

TEST_F(PluginLookAndFeelTest, MenuItemsTakeOneOrTwoLines) {
  int width = 0, height = 0;
  // The height of 50 and the text are there to show that a separator ignores both.
  lookAndFeel.getIdealPopupMenuItemSize("anything", true, 50, width, height);
  EXPECT_EQ(width, 180);
  EXPECT_EQ(height, 9);

  struct Case {
    juce::String text;
    bool twoLines;
  };
  const Case cases[] = {
      {"Open idea   /Songs/Beat", true},                   // a folder path goes under the name
      {"Sync now   Cmd+S", false},                          // a short key description stays on the line
      {"Name   " + juce::String::repeatedString("x", 19), true},
      {"Name   " + juce::String::repeatedString("x", 18), false},
      {"   " + juce::String::repeatedString("y", 25), true},  // only the second part counts then
  };
  for (const auto& c : cases) {
    lookAndFeel.getIdealPopupMenuItemSize(c.text, false, 20, width, height);
    // Each case holds three blanks, so the split is never negative here. In the last case it is 0,
    // the first part is empty, and the second alone sets the width.
    const int split = c.text.lastIndexOf("   ");
    const auto first = c.text.substring(0, split), second = c.text.substring(split + 3);
    const int measured = c.twoLines ? juce::jmax(measuredMenu(first), measuredSmall(second)) : measuredMenu(c.text);
    EXPECT_EQ(width, juce::jlimit(180, 400, measured + 62)) << c.text;
    EXPECT_EQ(height, c.twoLines ? 48 : 36) << c.text;
  }
  lookAndFeel.getIdealPopupMenuItemSize("x", false, 60, width, height);
  EXPECT_EQ(width, 180);
  EXPECT_EQ(height, 60) << "a taller standard height wins";
  // Single blanks do not split the text, so this is one very long line, cut to the upper bound.
  lookAndFeel.getIdealPopupMenuItemSize(juce::String::repeatedString("Wide ", 60), false, 20, width, height);
  EXPECT_EQ(width, 400);
}

TEST_F(PluginLookAndFeelTest, SectionHeadersAndBorder) {
  int width = 0, height = 0;
  const juce::PopupMenu::Options options;
  // The 99 passed as standard height must have no effect: a header is 30 high whatever the menu's
  // items use.
  lookAndFeel.getIdealPopupMenuSectionHeaderSizeWithOptions("A", 99, width, height, options);
  EXPECT_EQ(width, 180);
  EXPECT_EQ(height, 30);
  lookAndFeel.getIdealPopupMenuSectionHeaderSizeWithOptions(juce::String::repeatedString("HEADER ", 40), 99, width,
                                                            height, options);
  EXPECT_EQ(width, 400);
  EXPECT_EQ(lookAndFeel.getPopupMenuBorderSize(), 6);
  EXPECT_FLOAT_EQ(lookAndFeel.getPopupMenuFont().getHeight(), 13.0f);
}

}  // namespace
