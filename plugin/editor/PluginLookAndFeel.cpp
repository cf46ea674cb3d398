/*
 * Turns a height and a numeric weight into a font from an embedded face, measures text with such
 * fonts, and derives the popup-menu metrics from the measurements. A menu item's size passes from
 * preferredFont through corvalenTextWidth to clampWidth, so changing a face, a height or the
 * fallback also moves the menu widths. The decoded faces are state shared by the whole process and
 * filled on first use. The colour table is separate from all this and reaches a look-and-feel only
 * when useWindowColours is called on it.
 */
#include "plugin/editor/PluginLookAndFeel.h"

#include <mutex>

#include "CorvalenBinaryData.h"
#include "plugin/web/WindowColours.h"

namespace {

// The once_flag can be neither copied nor moved, so the faces are built in place in their array
// and handed out by reference.
struct Face {
  const char* style;
  const char* data;
  int size;
  std::once_flag once;
  juce::Typeface::Ptr typeface;  // stays null when the data could not be decoded
};

Face& faceForWeight(float weight) {
  // Never destroyed: fonts may be asked for while the module unloads.
  static auto* faces = new Face[4]{
      {"Regular", CorvalenBinaryData::InterRegular_otf, CorvalenBinaryData::InterRegular_otfSize, {}, {}},
      {"Medium", CorvalenBinaryData::InterMedium_otf, CorvalenBinaryData::InterMedium_otfSize, {}, {}},
      {"Semibold", CorvalenBinaryData::InterSemiBold_otf, CorvalenBinaryData::InterSemiBold_otfSize, {}, {}},
      {"Bold", CorvalenBinaryData::InterBold_otf, CorvalenBinaryData::InterBold_otfSize, {}, {}},
  };
  // Tested from the heaviest down, so a weight between two steps takes the lighter face: 599.9
  // gives Medium, and anything below 500 gives Regular.
  if (weight >= 700.0f) return faces[3];
  if (weight >= 600.0f) return faces[2];
  if (weight >= 500.0f) return faces[1];
  return faces[0];
}

// With an offset of 62, a measured 100 becomes 162 and is raised to 180, 300 gives 362, and 350
// gives 412 and is cut to 400.
int clampWidth(int measured, int offset) { return juce::jlimit(180, 400, measured + offset); }

}  // namespace

juce::Font preferredFont(float height, float weight) {
  auto& face = faceForWeight(weight);
  // Concurrent first callers wait here until the decoding is done, so the read of typeface below
  // needs no lock. A null result also counts as done and is not tried again.
  std::call_once(face.once, [&face] {
    face.typeface = juce::Typeface::createSystemTypefaceFor(face.data, static_cast<size_t>(face.size));
  });
  if (face.typeface != nullptr) return juce::Font(face.typeface).withHeight(height);
  return juce::Font("Inter", face.style, height);
}

float corvalenTextWidth(const juce::String& text, const juce::Font& font) {
  if (text.isEmpty()) return 0.0f;
  juce::GlyphArrangement glyphs;
  // The huge width limit keeps the line from being curtailed, so long text reports its full width.
  glyphs.addCurtailedLineOfText(font, text, 0.0f, 0.0f, 1.0e10f, false);
  // The -1 takes the glyphs up to the last one, and true counts whitespace, so blanks add to the
  // width.
  return glyphs.getBoundingBox(0, -1, true).getWidth();
}

juce::Font CorvalenLookAndFeel::getPopupMenuFont() { return preferredFont(13.0f, 500.0f); }

void CorvalenLookAndFeel::getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator,
                                                    int standardMenuItemHeight, int& idealWidth,
                                                    int& idealHeight) {
  if (isSeparator) {
    idealWidth = 180;
    idealHeight = 9;
    return;
  }
  // The last run of three blanks parts the name from its second half: "Sync now   Cmd+S" splits at
  // 8 into "Sync now" and "Cmd+S". An earlier run stays in the name.
  const int split = text.lastIndexOf("   ");
  const auto first = split < 0 ? text : text.substring(0, split);
  const auto second = split < 0 ? juce::String() : text.substring(split + 3);
  // Text without a split has an empty second part, so it stays on one line even if it holds a
  // slash itself.
  const bool twoLines = second.containsChar('/') || second.length() >= 19;
  // On one line the whole text is measured, separating blanks included, which keeps room for the
  // gap before the key description. On two lines the wider part decides, each in its own font.
  float width = corvalenTextWidth(twoLines ? first : text, getPopupMenuFont());
  if (twoLines) width = juce::jmax(width, corvalenTextWidth(second, preferredFont(11.0f, 400.0f)));
  idealWidth = clampWidth(juce::roundToInt(width), 62);
  idealHeight = juce::jmax(standardMenuItemHeight, twoLines ? 48 : 36);
}

void CorvalenLookAndFeel::getIdealPopupMenuSectionHeaderSizeWithOptions(const juce::String& text, int, int& idealWidth,
                                                                        int& idealHeight,
                                                                        const juce::PopupMenu::Options&) {
  idealWidth = clampWidth(juce::roundToInt(corvalenTextWidth(text, preferredFont(11.0f, 600.0f))), 30);
  idealHeight = 30;
}

int CorvalenLookAndFeel::getPopupMenuBorderSize() { return 6; }

namespace corvalen_look_and_feel_detail {

struct SchemeColour {
  int id;
  juce::Colour colour;
};

const SchemeColour colourScheme[] = {
    {juce::ResizableWindow::backgroundColourId, corvalenColour::background},
    {juce::Label::textColourId, corvalenColour::text},
    {juce::Label::backgroundColourId, juce::Colours::transparentBlack},
    {juce::TextEditor::backgroundColourId, corvalenColour::field},
    {juce::TextEditor::outlineColourId, corvalenColour::outline},
    {juce::TextEditor::focusedOutlineColourId, corvalenColour::teal},
    {juce::TextEditor::textColourId, corvalenColour::text},
    {juce::TextEditor::highlightColourId, corvalenColour::textSelection},
    {juce::TextEditor::highlightedTextColourId, corvalenColour::textHighlighted},
    {juce::CaretComponent::caretColourId, corvalenColour::teal},
    {juce::TextButton::buttonColourId, corvalenColour::control},
    {juce::TextButton::textColourOffId, corvalenColour::text},
    {juce::TextButton::textColourOnId, corvalenColour::text},
    {juce::ComboBox::backgroundColourId, corvalenColour::field},
    {juce::ComboBox::textColourId, corvalenColour::text},
    {juce::ComboBox::outlineColourId, corvalenColour::outline},
    {juce::ComboBox::arrowColourId, corvalenColour::grey},
    {juce::PopupMenu::backgroundColourId, corvalenColour::menu},
    {juce::PopupMenu::textColourId, corvalenColour::text},
    {juce::PopupMenu::highlightedBackgroundColourId, corvalenColour::menuHighlight},
    {juce::PopupMenu::highlightedTextColourId, corvalenColour::textHighlighted},
    {juce::AlertWindow::backgroundColourId, corvalenColour::field},
    {juce::AlertWindow::outlineColourId, corvalenColour::outline},
    {juce::AlertWindow::textColourId, corvalenColour::text},
    {juce::TooltipWindow::backgroundColourId, corvalenColour::control},
    {juce::TooltipWindow::outlineColourId, corvalenColour::outline},
    {juce::TooltipWindow::textColourId, corvalenColour::text},
};

}  // namespace corvalen_look_and_feel_detail

// The colours are stored in this instance alone, so each look-and-feel needs its own call. A
// repeated call sets the same values again.
void CorvalenLookAndFeel::useWindowColours() {
  for (const auto& colour : corvalen_look_and_feel_detail::colourScheme) setColour(colour.id, colour.colour);
}
