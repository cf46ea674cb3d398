/*
 * Measures a popup menu without opening it. The editor's look-and-feel sizes every entry, the
 * totals are clamped to the editor's area, a side of the anchor is chosen, and one object carries
 * the result. showWebMenu hands that object to the overlay queue and passes the answer on as an
 * item id.
 */
#include "plugin/web/WebMenuOverlay.h"

#include <algorithm>

#include "plugin/web/WebGeometry.h"
#include "plugin/web/WebTextRuns.h"

namespace pelmo {

juce::var webMenuOverlay(const juce::PopupMenu& menu, const juce::PopupMenu::Options& options, juce::Component& editor) {
  auto& lookAndFeel = editor.getLookAndFeel();
  auto object = std::make_unique<juce::DynamicObject>();
  object->setProperty("kind", "menu");

  juce::Rectangle<int> anchor;
  if (auto* target = options.getTargetComponent()) anchor = boundsInEditor(*target);
  object->setProperty("anchor", webRectangle(anchor));

  const int border = lookAndFeel.getPopupMenuBorderSizeWithOptions(options);
  const int editorWidth = editor.getWidth();
  const int editorHeight = editor.getHeight();
  const int availableWidth = std::max(editorWidth - 2 * border, 0);
  const int availableHeight = std::max(editorHeight - 2 * border, 0);
  // The 25 keeps at least 1 pixel after the subtraction: an editor 20 wide with a border of 2
  // gives max(16, 25) - 24 = 1.
  const int largestWidth = std::max(editorWidth - 2 * border, 25) - 24;
  const int largestHeight = std::max(editorHeight - 2 * border, 25) - 24;

  juce::Array<juce::var> items;
  int widest = options.getStandardItemHeight();
  int contentHeight = 2 * border;
  for (juce::PopupMenu::MenuItemIterator it(menu, false); it.next();) {
    const auto& item = it.getItem();
    const auto size = webMenuItemSize(lookAndFeel, item, options);
    auto entry = std::make_unique<juce::DynamicObject>();
    entry->setProperty("id", item.itemID);
    entry->setProperty("text", item.text);
    entry->setProperty("description", item.shortcutKeyDescription);
    entry->setProperty("enabled", item.isEnabled);
    entry->setProperty("ticked", item.isTicked);
    entry->setProperty("separator", item.isSeparator);
    entry->setProperty("header", item.isSectionHeader);
    entry->setProperty("idealWidth", size.width);
    entry->setProperty("idealHeight", size.height);
    items.add(juce::var(entry.release()));
    widest = std::max(widest, size.width);
    contentHeight += size.height;
  }

  // The upper limit is applied last, so it beats even the minimum width in the options.
  const int width = std::min(std::max(options.getMinimumWidth(), widest + 2 * border), largestWidth);
  const int height = std::min(contentHeight, largestHeight);

  const int below = anchor.getBottom();
  const int above = anchor.getY() - height;
  const int spaceBelow = border + availableHeight - below;
  const int spaceAbove = anchor.getY() - border;
  int y;
  // The preferred side wins if it leaves more than 30 pixels spare or is at least as large as the
  // other. Anchor 400 to 424, editor height 460, border 2, menu height 100: 34 below against 398
  // above, so the menu goes above at y 300.
  if (options.getPreferredPopupDirection() == juce::PopupMenu::Options::PopupDirection::upwards)
    y = (height < spaceAbove - 30 || spaceAbove >= spaceBelow) ? above : below;
  else
    y = (height < spaceBelow - 30 || spaceBelow >= spaceAbove) ? below : above;
  // The outer max has the last word: a menu too big for the area starts at border + 1 and gives up
  // the 6 pixel margin at the far edge.
  const int x = std::max(border + 1, std::min(anchor.getX(), border + availableWidth - width - 6));
  y = std::max(border + 1, std::min(y, border + availableHeight - height - 6));

  object->setProperty("width", width);
  object->setProperty("height", height);
  object->setProperty("contentHeight", contentHeight);
  object->setProperty("borderSize", border);
  object->setProperty("parentBounds", webRectangle({border, border, availableWidth, availableHeight}));
  object->setProperty("bounds", webRectangle({x, y, width, height}));
  object->setProperty("items", items);
  return juce::var(object.release());
}

void showWebMenu(WebOverlayQueue& overlays, juce::Component& editor, const juce::PopupMenu& menu,
                 const juce::PopupMenu::Options& options, std::function<void(int)> callback) {
  overlays.present(webMenuOverlay(menu, options, editor),
                   [callback = std::move(callback)](int result, const juce::var&) {
                     if (callback) callback(result);
                   });
}

}  // namespace pelmo
