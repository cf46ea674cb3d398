// The fonts of every control and the metrics of the menus. The page draws the window, but it
// draws from the editor's text measurements, so both must come from the one embedded family:
// `preferredFont` turns a height and a weight into a font of the right embedded face, and
// `CorvalenLookAndFeel` fixes the menu font, item sizes and border that the page's menus use.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Weight: 400 regular, 500 medium, 600 semibold, 700 bold (compared as a number). Each face is
// decoded once per process; a face that cannot be decoded falls back to the font named
// "Inter" with the face's style name. Any thread.
juce::Font preferredFont(float height, float weight);

// Width of `text` laid out on one line in `font`: the union of its glyph boxes, unrounded.
float corvalenTextWidth(const juce::String& text, const juce::Font& font);

class CorvalenLookAndFeel : public juce::LookAndFeel_V4 {
 public:
  ~CorvalenLookAndFeel() override = default;
  // The window's colour for every JUCE colour id its controls, menus and tooltips read.
  void useWindowColours();
  juce::Font getPopupMenuFont() override;
  void getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                 int& idealWidth, int& idealHeight) override;
  // JUCE 8 asks this of a look-and-feel; on 7 the page's menus are its only caller.
  virtual void getIdealPopupMenuSectionHeaderSizeWithOptions(const juce::String& text, int standardMenuItemHeight,
                                                             int& idealWidth, int& idealHeight,
                                                             const juce::PopupMenu::Options& options);
  int getPopupMenuBorderSize() override;
};
