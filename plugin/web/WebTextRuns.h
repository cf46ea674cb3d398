// Text laid out with JUCE's fonts exactly as the native window would lay it out, sent to the page
// as positioned runs so that the page draws dialogs, menus and tooltips where the native ones
// would stand: an alert window's title and message, a popup menu item's ideal size, a tooltip box.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace pelmo {

// A run object's colour form: eight upper-case hexadecimal digits, alpha first (FF5EEAD4).
juce::String webColourText(juce::Colour colour);

// The title and message of an alert window that JUCE has created and laid out, as the list of
// runs {text, x, y, baseline, width, fontHeight, fontAscent, fontDescent, fontFamily, fontWeight,
// colour, isTitle, line}, origin at the alert window's top-left corner.
juce::var corvalenWebDialogTextRuns(juce::AlertWindow& alert, const juce::String& title, const juce::String& message);

// The tooltip box for a text as the look-and-feel's own tooltip window sizes and draws it:
// {width, height, textRuns, cornerRadius, backgroundColour, outlineColour}.
juce::var corvalenWebTooltipLayout(juce::LookAndFeel& lookAndFeel, const juce::String& text);

// A look-and-feel that measures popup menu section headers by a rule of its own (the method JUCE
// 8 adds to its look-and-feel); without one, a header is measured like an item.
class PopupMenuSectionHeaderMetrics {
 public:
  virtual ~PopupMenuSectionHeaderMetrics() = default;
  virtual void getIdealPopupMenuSectionHeaderSizeWithOptions(const juce::String& text, int standardMenuItemHeight,
                                                             int& idealWidth, int& idealHeight,
                                                             const juce::PopupMenu::Options& options) = 0;
};

struct WebMenuItemSize {
  int width = 0;
  int height = 0;
};

// The ideal size of one popup menu item, as JUCE's own menu sizes its item components; the height
// is kept within 1 to 600.
WebMenuItemSize webMenuItemSize(juce::LookAndFeel& lookAndFeel, const juce::PopupMenu::Item& item,
                                const juce::PopupMenu::Options& options);

}  // namespace pelmo
