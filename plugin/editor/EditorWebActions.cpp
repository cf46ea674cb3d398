// What the page asks of the window's controls (WebPage.h takes the page's own actions): an idea,
// a row, back, a click. Each goes through the hidden control (the idea selector's item, the
// list's row, a button's click), so the window's enabled and visible rules hold for the page as
// for a native click; one meant for a state that has since changed (a list revision, a flash, an
// idea) is dropped without a word.
#include "plugin/editor/PluginEditor.h"

namespace {

bool has(const juce::var& action, const char* key) {
  const auto* object = action.getDynamicObject();
  return object != nullptr && object->hasProperty(key);
}

}  // namespace

std::vector<juce::Button*> CorvalenAudioProcessorEditor::webClickButtons() {
  return {&cloudButtons.remoteProject, &projectCorrectionButton, &restoreButton,       &historyButton,
          &accountChip.button,       &hideProjectNoticeButton, &hideSaveHintButton,  &saveSnapshotButton,
          &updateButton,             &cloudButtons.sync,              &cloudButtons.syncMenu,      &cloudButtons.pull,
          &cloudButtons.pullMenu,           &flashLine.actionButton};
}

bool CorvalenAudioProcessorEditor::applyWebControlAction(const juce::String& name, const juce::var& action) {
  if (name == "idea") {
    const int id = static_cast<int>(action.getProperty("id", {}));
    if (ideaSelector.isEnabled() && id >= 1 && ideaSelector.isItemEnabled(id)) {
      if (id != 10000 &&
          (id - 1 >= ideas.size() || action.getProperty("ideaId", {}).toString() != ideas[id - 1].id)) {
        return false;
      }
      ideaSelector.setSelectedId(id, juce::dontSendNotification);
      ideaSelectionChanged();
    }
  } else if (name == "row") {
    const auto list = listModel.webState();
    const auto* rows = list.getProperty("rows", {}).getArray();
    const int index = static_cast<int>(action.getProperty("index", {}));
    if (rows == nullptr || index < 0 || index >= rows->size()) return false;
    if (!has(action, "revision") || action.getProperty("revision", {}) != list.getProperty("revision", {})) {
      return false;
    }
    if (!has(action, "identifier") ||
        action.getProperty("identifier", {}).toString() != rows->getReference(index).getProperty("identifier", {}).toString()) {
      return false;
    }
    listModel.webSelectRow(index);
  } else if (name == "back") {
    if (snapshotHistory.changesShown) showHistoryTable();
  } else if (name == "click") {
    const auto id = action.getProperty("id", {}).toString();
    if (id == "flash-copy" &&
        (!has(action, "flashRevision") ||
         action.getProperty("flashRevision", {}) != juce::var(static_cast<juce::int64>(flashLine.revision())))) {
      return false;
    }
    for (auto* button : webClickButtons()) {
      if (button->getComponentID() == id && button->isVisible()) {
        if (button->isEnabled()) {
          buttonClicked(button);
        } else if (button == &saveSnapshotButton) {
          // The page drew it enabled: a save click is never dropped without a word.
          saveFlow.refuse();
        }
        break;
      }
    }
  }
  return true;
}
