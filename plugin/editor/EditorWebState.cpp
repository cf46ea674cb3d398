// The web state: the whole window as one object for the page, keys always in the same order
// (the publisher compares serialised texts). Built afresh each time from the controls and the
// editor's flags; only the edit menu's metrics, the tooltip layouts and the encoded avatar are
// kept between builds.
#include "plugin/editor/PluginEditor.h"

#include "plugin/host/PluginProcessor.h"
#include "plugin/web/WebTextRuns.h"

namespace {

// Keys keep the order of the list, which the serialised text depends on. The unique_ptr owns the
// object until release() hands it to the var, which counts references from then on.
juce::var makeObject(std::initializer_list<std::pair<const char*, juce::var>> properties) {
  auto object = std::make_unique<juce::DynamicObject>();
  for (const auto& [name, value] : properties) object->setProperty(name, value);
  return juce::var(object.release());
}

// The note editor's standard context menu, measured once: the page draws its own edit menu
// with these texts and sizes.
juce::var buildEditMenu(juce::TextEditor& noteEditor, juce::LookAndFeel& lookAndFeel) {
  // There is no mouse event to pass, since this menu is only measured and never shown.
  juce::PopupMenu menu;
  noteEditor.addPopupMenuItems(menu, nullptr);
  const juce::PopupMenu::Options options;
  const int borderSize = lookAndFeel.getPopupMenuBorderSizeWithOptions(options);
  juce::Array<juce::var> items;
  int widest = 0;
  // Starts with the top and bottom border; each item then adds its height. With a border of 2 and
  // two items of 20 the total is 44, and a widest item of 100 gives a width of 104.
  int total = 2 * borderSize;
  // The false keeps the iterator out of submenus, so only top-level items are listed and counted.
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

}  // namespace

// The controls the page gets to know. One left out here has no record in "controls" and so drops
// out of the tab order too, as webTabOrder keeps only ids found there.
std::vector<juce::Component*> CorvalenAudioProcessorEditor::webControls() {
  return {&ideaSelector,        &dawLogo,
          &projectLabel,        &cloudButtons.remoteProject,
          &projectCorrectionButton, &restoreButton,
          &historyButton,       &accountChip.button,
          &projectNoticeLabel,  &hideProjectNoticeButton,
          &noteCaptionLabel,    &snapshotNoteEditor,
          &saveHintLabel,       &hideSaveHintButton,
          &saveSnapshotButton,  &versionLabel,
          &updateButton,        &cloudButtons.sync,
          &cloudButtons.syncMenu,      &cloudButtons.pull,
          &cloudButtons.pullMenu,      &flashLine.label,
          &flashLine.actionButton,   statusList.get()};
}

// Takes the whole window at one moment. Each key is set on every build, even when its value is
// void, as "overlay" is with nothing shown, so the set of keys does not vary.
juce::var CorvalenAudioProcessorEditor::webState() {
  // Has to come first: a typed note waits in webPage until something reads it, and both the
  // control records and "note" below read snapshotNote.
  webPage.applyPendingNote();
  // The note is passed beside its editor because the editor component itself stays empty; its
  // record takes the text from snapshotNote.
  const auto controls = pelmo::webControlRecords(webControls(), &snapshotNoteEditor, snapshotNote, *lookAndFeel, webTooltipLayouts);

  const auto tabOrder = webTabOrder(controls);
  // Built on the first call and then kept, so whatever is meant to change this menu later must
  // also clear webEditMenu.
  if (!webEditMenu.isObject()) webEditMenu = buildEditMenu(snapshotNoteEditor, *lookAndFeel);

  const auto ideaItems = webIdeaItems();

  const bool transfer = syncFlow.inProgress || pullFlow.inProgress;
  const juce::String remainingTime = transferStage.remainingTimeText();
  // -1 stands for no known fraction. Idle gives -1 and not indeterminate; a transfer at 0.4 gives
  // 0.4 and not indeterminate; a transfer with a negative fraction is indeterminate.
  const double fraction = transfer ? transferDisplay.progress.fraction : -1.0;

  auto state = std::make_unique<juce::DynamicObject>();
  state->setProperty("tabOrder", tabOrder);
  state->setProperty("editMenu", webEditMenu);
  // A var has no unsigned type, hence the cast. applyWebControlAction casts the same way before it
  // compares the revision a copy click brings back.
  state->setProperty("flashRevision", static_cast<juce::int64>(flashLine.revision()));
  state->setProperty("flashSummary", flashLine.summary());
  state->setProperty("flashDurationMs", flashLine.durationMs());
  state->setProperty("flashExpiresAt", static_cast<juce::int64>(flashLine.expiresAtMs()));
  state->setProperty("flashPaused", flashLine.paused());
  state->setProperty("flashPausedRemainingMs", flashLine.pausedRemainingMs());
  state->setProperty("controls", controls);
  state->setProperty("width", getWidth());
  state->setProperty("height", getHeight());
  // Carries the list's revision and the rows' identifiers, which a "row" action must send back
  // unchanged to be accepted.
  state->setProperty("list", listModel.webState());
  state->setProperty("note", snapshotNote);
  state->setProperty("viewMode", viewMode == history ? "history" : "status");
  // While this is true a "back" action returns to the history table; otherwise that action does
  // nothing.
  state->setProperty("showingCheckpointChanges", snapshotHistory.changesShown);
  state->setProperty("ideaSelector", makeObject({{"items", ideaItems},
                                                 {"text", ideaSelector.getText()},
                                                 {"enabled", ideaSelector.isEnabled()},
                                                 {"selectedId", ideaSelector.getSelectedId()}}));
  state->setProperty("account", makeObject({{"state", accountFlow.stateName},
                                            {"displayName", accountFlow.displayName},
                                            {"username", accountFlow.username},
                                            {"avatar", webPage.avatarDataUrl()}}));
  state->setProperty("daw", audioProcessor.getProjectDAW());
  state->setProperty("helperOnline", helperOnline);
  state->setProperty("cloudState", cloudLink.stateName);
  state->setProperty("cloudProgress", makeObject({{"transfer", transfer},
                                                  {"fraction", fraction},
                                                  {"indeterminate", transfer && fraction < 0},
                                                  {"stage", transferDisplay.progress.record.stage},
                                                  {"direction", transferDisplay.progress.record.direction},
                                                  {"remainingTime", remainingTime}}));
  state->setProperty("overlay", webPage.overlays.activeSpec());
  return juce::var(state.release());
}

// Tab order: the three containers by their place in the window (top to bottom, then left to
// right; ties keep their order), each in the library's focus order inside it.
juce::Array<juce::var> CorvalenAudioProcessorEditor::webTabOrder(const juce::var& controls) {
  // All three must exist by the time a state is built, since the sort below reads their positions
  // through these pointers.
  std::vector<juce::Component*> containers{headerCard.get(), composerCard.get(), statusList.get()};
  std::stable_sort(containers.begin(), containers.end(), [](const juce::Component* a, const juce::Component* b) {
    return a->getY() != b->getY() ? a->getY() < b->getY() : a->getX() < b->getX();
  });
  juce::Array<juce::var> tabOrder;
  juce::KeyboardFocusTraverser traverser;
  for (auto* container : containers) {
    for (auto* component : traverser.getAllComponents(container)) {
      const auto id = component->getComponentID();
      // Components without an id, or with one that has no control record, are skipped: the page
      // could not find them by name.
      if (id.isNotEmpty() && controls.hasProperty(id)) tabOrder.add(id);
    }
  }
  return tabOrder;
}

// The idea selector's items as the page draws its menu.
juce::Array<juce::var> CorvalenAudioProcessorEditor::webIdeaItems() {
  juce::Array<juce::var> ideaItems;
  // Without a root menu the page gets an empty list. Only top-level items are walked, not
  // submenus.
  if (auto* menu = ideaSelector.getRootMenu()) {
    for (juce::PopupMenu::MenuItemIterator it(*menu, false); it.next();) {
      const auto& item = it.getItem();
      auto object = std::make_unique<juce::DynamicObject>();
      object->setProperty("id", item.itemID);
      object->setProperty("text", item.text);
      object->setProperty("enabled", item.isEnabled);
      // Item ids count from 1 and ideas from 0, so item 2 carries the id of ideas[1]. Separators
      // and the new-idea item, 10000, fall outside the range and get no ideaId. The page sends
      // this id back with its choice, and applyWebControlAction drops the choice if the idea at
      // that place is now another one.
      if (item.itemID >= 1 && item.itemID <= ideas.size()) object->setProperty("ideaId", ideas[item.itemID - 1].id);
      object->setProperty("separator", item.isSeparator);
      object->setProperty("header", item.isSectionHeader);
      int width = 80;
      int height = 16;
      // Width and height go in by reference, so 80 and 16 are only starting values for the look
      // and feel to replace. The selector's own height is passed as the standard item height.
      lookAndFeel->getIdealPopupMenuItemSize(item.text, item.isSeparator, ideaSelector.getHeight(), width, height);
      object->setProperty("idealWidth", width);
      object->setProperty("idealHeight", height);
      ideaItems.add(juce::var(object.release()));
    }
  }
  return ideaItems;
}
