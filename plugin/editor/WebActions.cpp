/*
 * Routes a page action by its name to a handler that checks it against the live state, then drives
 * the native control. The page sends back the ids, revisions and identifiers it was given, and a
 * mismatch returns false before any control is touched. True also covers an unknown name or a
 * click that finds no button, so it does not prove that something changed.
 */
#include "plugin/editor/WebActions.h"

#include "plugin/editor/IdeaSelector.h"

namespace corvalen_web_actions_detail {

// Needed because `getProperty` with a void default makes a missing key look like a void value, and
// two voids compare equal.
bool has(const juce::var& action, const char* key) {
  const auto* object = action.getDynamicObject();
  return object != nullptr && object->hasProperty(key);
}

}  // namespace corvalen_web_actions_detail

bool CorvalenWebActions::apply(const juce::String& name, const juce::var& action) {
  if (name == "idea") return pickIdea(action);
  if (name == "row") return selectRow(action);
  if (name == "back") {
    if (flows.snapshots.changesShown) flows.listViews.showHistoryTable();
    return true;
  }
  if (name == "click") return click(action);
  return true;
}

bool CorvalenWebActions::pickIdea(const juce::var& action) {
  auto& selector = window.ideaSelector;
  const int id = static_cast<int>(action.getProperty("id", {}));
  if (selector.isEnabled() && id >= 1 && selector.isItemEnabled(id)) {
    // Item 3 stands for `ideas[2]`, so the `ideaId` sent must still match there; the create item
    // has no idea to compare.
    if (id != CorvalenIdeaSelector::createIdeaItemId) {
      const auto ideas = host.facts().ideas;
      if (id - 1 >= ideas.size() || action.getProperty("ideaId", {}).toString() != ideas[id - 1].id) return false;
    }
    // A silent selection plus a direct call runs the handler once, even when the idea already
    // selected is picked again.
    selector.setSelectedId(id, juce::dontSendNotification);
    window.ideaPicked();
  }
  return true;
}

bool CorvalenWebActions::selectRow(const juce::var& action) {
  using corvalen_web_actions_detail::has;
  const auto list = window.list.webState();
  // `list` keeps the array alive after the temporary var is gone.
  const auto* rows = list.getProperty("rows", {}).getArray();
  const int index = static_cast<int>(action.getProperty("index", {}));
  if (rows == nullptr || index < 0 || index >= rows->size()) return false;
  if (!has(action, "revision") || action.getProperty("revision", {}) != list.getProperty("revision", {})) {
    return false;
  }
  if (!has(action, "identifier") || action.getProperty("identifier", {}).toString() !=
                                        rows->getReference(index).getProperty("identifier", {}).toString()) {
    return false;
  }
  window.list.webSelectRow(index);
  return true;
}

bool CorvalenWebActions::click(const juce::var& action) {
  using corvalen_web_actions_detail::has;
  const auto id = action.getProperty("id", {}).toString();
  if (id == "flash-copy" &&
      (!has(action, "flashRevision") ||
       action.getProperty("flashRevision", {}) != juce::var(static_cast<juce::int64>(flows.flash.revision())))) {
    return false;
  }
  // The first visible match ends the search, so a hidden button with the same id is passed over.
  for (auto* button : window.clickButtons()) {
    if (button->getComponentID() == id && button->isVisible()) {
      if (button->isEnabled()) {
        window.click(button);
      } else if (button == &window.save) {
        // The page drew it enabled: a save click is never dropped without a word.
        flows.save.refuse();
      }
      break;
    }
  }
  return true;
}
