#include "plugin/web/WebTextRuns.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace pelmo {

namespace {

int fontWeight(const juce::Font& font) {
  juce::StringArray words;
  words.addTokens(font.getTypefaceStyle(), " ", "");
  for (const auto& word : words)
    if (word.equalsIgnoreCase("Bold")) return 700;
  return 400;
}

// The bidi controls (marks, embeddings, overrides and the isolates around a user's text,
// plugin/runtime/UserTextIsolation.h) take no room on the page, while JUCE's fonts give each one a
// glyph: a text is laid out without them, and each run's text gets them back from the whole text.
bool isBidiControl(juce::juce_wchar c) {
  return c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

struct LaidOutText {
  juce::String whole;        // as given
  juce::String shown;        // without its bidi controls: what JUCE lays out
  std::vector<int> indices;  // the index in `whole` of each character of `shown`
};

LaidOutText withoutBidiControls(const juce::String& whole) {
  LaidOutText text{whole, {}, {}};
  int index = 0;
  for (auto p = whole.getCharPointer(); !p.isEmpty(); ++index) {
    const auto c = p.getAndAdvance();
    if (isBidiControl(c)) continue;
    text.shown << juce::String::charToString(c);
    text.indices.push_back(index);
  }
  return text;
}

// The part of the whole text behind characters [start, end) of the shown one; the controls before
// a character go with it, those at the end with the last character.
juce::String wholePart(const LaidOutText& text, int start, int end) {
  const int count = static_cast<int>(text.indices.size());
  const auto from = [&](int shownIndex) {
    if (shownIndex <= 0) return 0;
    if (shownIndex >= count) return text.whole.length();
    return text.indices[static_cast<size_t>(shownIndex - 1)] + 1;
  };
  return text.whole.substring(from(start), from(end));
}

struct RunPlacement {
  float areaLeft = 0;     // left of the text area plus the centring offset
  float baselineTop = 0;  // y of the text area's top
  int titleLength = -1;   // characters of the title; -1 writes no isTitle
};

// The runs of a laid-out text, one object per run that holds more than line breaks.
juce::var runsOf(const juce::TextLayout& layout, const LaidOutText& text, const RunPlacement& placement) {
  juce::Array<juce::var> runs;
  for (int lineIndex = 0; lineIndex < layout.getNumLines(); ++lineIndex) {
    const auto& line = layout.getLine(lineIndex);
    for (const auto* run : line.runs) {
      const auto piece =
          wholePart(text, run->stringRange.getStart(), run->stringRange.getEnd()).removeCharacters("\r\n");
      if (piece.isEmpty() || withoutBidiControls(piece).shown.isEmpty()) continue;
      float left = 0, right = 0;
      if (!run->glyphs.isEmpty()) {
        left = std::numeric_limits<float>::max();
        right = std::numeric_limits<float>::lowest();
        for (const auto& glyph : run->glyphs) {
          left = std::min(left, glyph.anchor.x);
          right = std::max(right, glyph.anchor.x + glyph.width);
        }
      }
      const float baseline = placement.baselineTop + line.lineOrigin.y;
      auto object = std::make_unique<juce::DynamicObject>();
      object->setProperty("text", piece);
      object->setProperty("x", static_cast<double>(placement.areaLeft + line.lineOrigin.x + left));
      object->setProperty("y", static_cast<double>(baseline - run->font.getAscent()));
      object->setProperty("baseline", static_cast<double>(baseline));
      object->setProperty("width", static_cast<double>(right - left));
      object->setProperty("fontHeight", static_cast<double>(run->font.getHeight()));
      object->setProperty("fontAscent", static_cast<double>(run->font.getAscent()));
      object->setProperty("fontDescent", static_cast<double>(run->font.getDescent()));
      object->setProperty("fontFamily", run->font.getTypefaceName());
      object->setProperty("fontWeight", fontWeight(run->font));
      object->setProperty("colour", webColourText(run->colour));
      if (placement.titleLength >= 0) object->setProperty("isTitle", run->stringRange.getStart() < placement.titleLength);
      object->setProperty("line", lineIndex);
      runs.add(juce::var(object.release()));
    }
  }
  return runs;
}

float stringWidth(const juce::Font& font, const juce::String& text) {
  juce::GlyphArrangement glyphs;
  glyphs.addLineOfText(font, text, 0.0f, 0.0f);
  return glyphs.getBoundingBox(0, -1, true).getWidth();
}

// The tooltip window wraps by character, so a word wider than the box breaks inside. JUCE 7's
// layout breaks only at white space: a line break goes before the first character of such a
// word that would pass the width.
juce::String withLongWordsBroken(const juce::String& text, const juce::Font& font, float maximumWidth) {
  juce::String result;
  float wordWidth = 0;
  for (auto p = text.getCharPointer(); !p.isEmpty();) {
    const auto c = p.getAndAdvance();
    if (juce::CharacterFunctions::isWhitespace(c)) {
      wordWidth = 0;
      result << juce::String::charToString(c);
      continue;
    }
    const auto width = isBidiControl(c) ? 0.0f : font.getStringWidthFloat(juce::String::charToString(c));
    if (wordWidth > 0 && wordWidth + width > maximumWidth) {
      result << "\n";
      wordWidth = 0;
    }
    wordWidth += width;
    result << juce::String::charToString(c);
  }
  return result;
}

}  // namespace

juce::String webColourText(juce::Colour colour) { return colour.toDisplayString(true).toUpperCase(); }

juce::var corvalenWebDialogTextRuns(juce::AlertWindow& alert, const juce::String& title, const juce::String& message) {
  auto& lookAndFeel = alert.getLookAndFeel();
  const auto messageFont = lookAndFeel.getAlertWindowMessageFont();
  const auto titleFont = lookAndFeel.getAlertWindowTitleFont();
  const auto titleText = withoutBidiControls(title);
  const auto messageText = withoutBidiControls(message.substring(0, 2048));
  const auto& shown = messageText.shown;

  // The wrapping width by the alert window's own rule.
  const float widest = std::max(stringWidth(messageFont, shown), stringWidth(messageFont, titleText.shown));
  const int spread = static_cast<int>(std::sqrt(widest * messageFont.getHeight()));
  const int wrap = std::min(300 + 2 * spread, static_cast<int>(static_cast<float>(alert.getParentWidth()) * 0.7f));

  const bool noIcon = alert.getAlertType() == juce::MessageBoxIconType::NoIcon;
  juce::AttributedString text;
  text.setWordWrap(juce::AttributedString::byWord);
  text.setJustification(noIcon ? juce::Justification(12) : juce::Justification(9));
  text.setLineSpacing(0.0f);
  const auto colour = alert.findColour(juce::AlertWindow::textColourId);
  text.append(titleText.shown, titleFont, colour);
  if (shown.isNotEmpty()) text.append("\n\n" + shown, messageFont, colour);

  juce::TextLayout layout;
  layout.createLayoutWithBalancedLineLengths(text, static_cast<float>(wrap));

  const float areaLeft = noIcon ? 1.0f : 81.0f;
  const float areaWidth = static_cast<float>(alert.getWidth() - 2);
  const float offset = noIcon ? (areaWidth - layout.getWidth()) * 0.5f : 0.0f;
  const auto whole = withoutBidiControls(shown.isNotEmpty() ? title + "\n\n" + messageText.whole : title);
  return runsOf(layout, whole, {areaLeft + offset, 30.0f, titleText.shown.length()});
}

juce::var corvalenWebTooltipLayout(juce::LookAndFeel& lookAndFeel, const juce::String& tooltip) {
  const juce::Font font(13.0f, juce::Font::bold);
  juce::AttributedString text;
  text.setJustification(juce::Justification(36));
  text.setWordWrap(juce::AttributedString::byChar);
  text.setLineSpacing(0.0f);
  const auto broken = withoutBidiControls(withLongWordsBroken(tooltip, font, 400.0f));
  text.append(broken.shown, font, lookAndFeel.findColour(juce::TooltipWindow::textColourId));

  juce::TextLayout layout;
  layout.createLayoutWithBalancedLineLengths(text, 400.0f);
  const int width = static_cast<int>(layout.getWidth() + 14.0f);
  const int height = static_cast<int>(layout.getHeight() + 6.0f);
  const float horizontal = (static_cast<float>(width) - layout.getWidth()) * 0.5f;
  const float vertical = (static_cast<float>(height) - layout.getHeight()) * 0.5f;

  auto object = std::make_unique<juce::DynamicObject>();
  object->setProperty("width", width);
  object->setProperty("height", height);
  object->setProperty("textRuns", runsOf(layout, broken, {horizontal, vertical, -1}));
  object->setProperty("cornerRadius", 5);
  object->setProperty("backgroundColour", webColourText(lookAndFeel.findColour(juce::TooltipWindow::backgroundColourId)));
  object->setProperty("outlineColour", webColourText(lookAndFeel.findColour(juce::TooltipWindow::outlineColourId)));
  return juce::var(object.release());
}

WebMenuItemSize webMenuItemSize(juce::LookAndFeel& lookAndFeel, const juce::PopupMenu::Item& item,
                                const juce::PopupMenu::Options& options) {
  int width = 80;
  int height = 16;
  auto* headers = dynamic_cast<PopupMenuSectionHeaderMetrics*>(&lookAndFeel);
  if (item.isSectionHeader && headers != nullptr) {
    headers->getIdealPopupMenuSectionHeaderSizeWithOptions(withoutBidiControls(item.text).shown,
                                                           options.getStandardItemHeight(), width, height, options);
  } else {
    auto measured = withoutBidiControls(item.text).shown;
    if (item.shortcutKeyDescription.isNotEmpty()) measured << "   " << item.shortcutKeyDescription;
    lookAndFeel.getIdealPopupMenuItemSizeWithOptions(measured, item.isSeparator, options.getStandardItemHeight(), width,
                                                     height, options);
  }
  return {width, std::clamp(height, 1, 600)};
}

}  // namespace pelmo
