/*
 * Gathers the window's controls, list, note, flash, account and transfer into one object that the
 * page draws from. `build` takes in the waiting note, reads the host's facts once, makes the
 * control records, and derives the tab order and idea items from them before filling in the state.
 * The edit menu is kept between builds, while the other parts are read again each time. Several
 * values come back in page actions as proof of what the page was showing, so their names and
 * meaning must match what `CorvalenWebActions` and `CorvalenWebPage` check.
 */
#include "plugin/editor/WebState.h"

#include "plugin/web/WebTextRuns.h"

namespace corvalen_web_state_detail {

juce::var makeObject(std::initializer_list<std::pair<const char*, juce::var>> properties) {
  // A name given twice keeps its last value. `release` hands the object to the var, whose
  // reference count owns it from then on.
  auto object = std::make_unique<juce::DynamicObject>();
  for (const auto& [name, value] : properties) object->setProperty(name, value);
  return juce::var(object.release());
}

// The note editor's standard context menu, measured once: the page draws its own edit menu
// with these texts and sizes.
juce::var buildEditMenu(juce::TextEditor& noteEditor, juce::LookAndFeel& lookAndFeel) {
  juce::PopupMenu menu;
  noteEditor.addPopupMenuItems(menu, nullptr);
  const juce::PopupMenu::Options options;
  const int borderSize = lookAndFeel.getPopupMenuBorderSizeWithOptions(options);
  juce::Array<juce::var> items;
  int widest = 0;
  // The border counts on both sides. With a border of 2 and items of 60 by 20 and 40 by 8, the
  // width is 60 + 4 = 64 and the height 4 + 20 + 8 = 32.
  int total = 2 * borderSize;
  // False keeps the iterator at the top level, so items inside a submenu are not listed.
  for (juce::PopupMenu::MenuItemIterator it(menu, false); it.next();) {
    const auto& item = it.getItem();
    const auto size = pelmo::webMenuItemSize(lookAndFeel, item, options);
    items.add(makeObject({{"text", item.text},
                          {"separator", item.isSeparator},
                          {"idealWidth", size.width},
                          {"idealHeight", size.height}}));
    widest = std::max(widest, size.width);
    total += size.height;
  }
  return makeObject({{"width", widest + 2 * borderSize},
                     {"height", total},
                     {"contentHeight", total},
                     {"borderSize", borderSize},
                     {"items", items}});
}

}  // namespace corvalen_web_state_detail

juce::var CorvalenWebState::build() {
  // Must come before the facts and the control records are read, or the state would carry the note
  // from before the last typing. The waiting note is cleared before it is handed over, so a second
  // call finds nothing to do.
  shown.page.applyPendingNote();
  // One copy serves the whole build, so the note, the ideas and the transfer flags belong to the
  // same moment.
  const auto facts = host.facts();
  auto& lookAndFeel = window.lookAndFeel();
  const auto controls =
      pelmo::webControlRecords(window.controls(), &window.noteEditor, facts.note, lookAndFeel, tooltipLayouts);

  // Needs the finished records, since it keeps just the ids found in them.
  const auto order = tabOrder(controls);
  // A void var is not an object, so the first build measures the menu and later ones reuse it.
  if (!editMenu.isObject()) editMenu = corvalen_web_state_detail::buildEditMenu(window.noteEditor, lookAndFeel);

  const auto ideas = ideaItems(facts.ideas);

  const auto& flash = shown.flash;
  const auto& progress = shown.transfer.progress;
  const bool transfer = facts.uploadRunning || facts.downloadRunning;
  const juce::String remainingTime = shown.transferStage.remainingTimeText();
  // A negative fraction has two meanings, told apart by `transfer`. With no transfer it is -1 and
  // `indeterminate` is false; a running transfer at -1 is indeterminate, and one at 0.4 is not.
  const double fraction = transfer ? progress.fraction : -1.0;

  auto state = std::make_unique<juce::DynamicObject>();
  state->setProperty("tabOrder", order);
  state->setProperty("editMenu", editMenu);
  // The page returns this with a flash pause or a copy click, and either is dropped when the flash
  // has moved on to another revision.
  state->setProperty("flashRevision", static_cast<juce::int64>(flash.revision()));
  state->setProperty("flashSummary", flash.summary());
  state->setProperty("flashDurationMs", flash.durationMs());
  state->setProperty("flashExpiresAt", static_cast<juce::int64>(flash.expiresAtMs()));
  state->setProperty("flashPaused", flash.paused());
  state->setProperty("flashPausedRemainingMs", flash.pausedRemainingMs());
  // `CorvalenWebPage::comparisonText` looks up `controls`, `list` and `note` by these names to
  // leave the rows and the note text out of its comparison. Under another name they would count as
  // ordinary state and be compared in full.
  state->setProperty("controls", controls);
  state->setProperty("width", window.editor.getWidth());
  state->setProperty("height", window.editor.getHeight());
  state->setProperty("list", window.list.webState());
  state->setProperty("note", facts.note);
  state->setProperty("viewMode", facts.historyShown ? "history" : "status");
  state->setProperty("showingCheckpointChanges", facts.snapshotChangesShown);
  auto& selector = window.ideaSelector;
  state->setProperty("ideaSelector", corvalen_web_state_detail::makeObject({{"items", ideas},
                                                                            {"text", selector.getText()},
                                                                            {"enabled", selector.isEnabled()},
                                                                            {"selectedId", selector.getSelectedId()}}));
  const auto& account = shown.account;
  // The picture is only read here; `CorvalenWebPage` encodes it in `updateAvatar`, which its
  // `open` and `publish` call before they ask for the state. The URL is empty when there is no
  // valid picture.
  state->setProperty("account", corvalen_web_state_detail::makeObject({{"state", account.stateName},
                                                                       {"displayName", account.displayName},
                                                                       {"username", account.username},
                                                                       {"avatar", shown.page.avatarDataUrl()}}));
  state->setProperty("daw", window.daw());
  state->setProperty("helperOnline", facts.helperOnline);
  state->setProperty("cloudState", facts.cloudStateName);
  state->setProperty("cloudProgress",
                     corvalen_web_state_detail::makeObject({{"transfer", transfer},
                                                            {"fraction", fraction},
                                                            {"indeterminate", transfer && fraction < 0},
                                                            {"stage", progress.record.stage},
                                                            {"direction", progress.record.direction},
                                                            {"remainingTime", remainingTime}}));
  state->setProperty("overlay", shown.page.overlays.activeSpec());
  return juce::var(state.release());
}

// Tab order: the three containers by their place in the window (top to bottom, then left to
// right; ties keep their order), each in the library's focus order inside it.
juce::Array<juce::var> CorvalenWebState::tabOrder(const juce::var& controls) {
  auto containers = window.containers();
  // Positions are relative to each parent, so the order is meaningful for containers that share
  // one. Containers at (200, 40), (10, 40) and (0, 0) come out as (0, 0), (10, 40), (200, 40).
  std::stable_sort(containers.begin(), containers.end(), [](const juce::Component* a, const juce::Component* b) {
    return a->getY() != b->getY() ? a->getY() < b->getY() : a->getX() < b->getX();
  });
  juce::Array<juce::var> order;
  juce::KeyboardFocusTraverser traverser;
  for (auto* container : containers) {
    for (auto* component : traverser.getAllComponents(container)) {
      const auto id = component->getComponentID();
      // A focusable component without an id, or without a control record, is left out because the
      // page could not find it by name.
      if (id.isNotEmpty() && controls.hasProperty(id)) order.add(id);
    }
  }
  return order;
}

// The idea selector's items as the page draws its menu.
juce::Array<juce::var> CorvalenWebState::ideaItems(const juce::Array<CorvalenIdea>& ideas) {
  juce::Array<juce::var> items;
  auto& selector = window.ideaSelector;
  auto& lookAndFeel = window.lookAndFeel();
  // Without a root menu the list stays empty.
  if (auto* menu = selector.getRootMenu()) {
    for (juce::PopupMenu::MenuItemIterator it(*menu, false); it.next();) {
      const auto& item = it.getItem();
      auto object = std::make_unique<juce::DynamicObject>();
      object->setProperty("id", item.itemID);
      object->setProperty("text", item.text);
      object->setProperty("enabled", item.isEnabled);
      // Uses the same pairing as `CorvalenWebActions::pickIdea`, which checks the id the page
      // sends back. With three ideas, items 1 to 3 carry `ideas[0]` to `ideas[2]`; a separator,
      // with id 0, carries none.
      if (item.itemID >= 1 && item.itemID <= ideas.size()) object->setProperty("ideaId", ideas[item.itemID - 1].id);
      object->setProperty("separator", item.isSeparator);
      object->setProperty("header", item.isSectionHeader);
      // Starting values that the look and feel overwrites through references; the selector's own
      // height is passed as the standard item height.
      int width = 80;
      int height = 16;
      lookAndFeel.getIdealPopupMenuItemSize(item.text, item.isSeparator, selector.getHeight(), width, height);
      object->setProperty("idealWidth", width);
      object->setProperty("idealHeight", height);
      items.add(juce::var(object.release()));
    }
  }
  return items;
}
