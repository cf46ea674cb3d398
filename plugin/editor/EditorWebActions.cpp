// What the page asks for. Every action goes through the hidden controls (the note editor's text,
// the idea selector's item, a button's click), so the window's enabled and visible rules hold for
// the page as for a native click; an action meant for a state that has since changed (a list
// revision, a flash, an idea, an overlay) is dropped without a word. Afterwards the state is
// published, so the page sees the effect (or why nothing happened).
#include "plugin/editor/PluginEditor.h"

namespace {

bool has(const juce::var& action, const char* key) {
  const auto* object = action.getDynamicObject();
  return object != nullptr && object->hasProperty(key);
}

}  // namespace

std::vector<juce::Button*> CorvalenAudioProcessorEditor::webClickButtons() {
  return {remoteProjectButton.get(), &projectCorrectionButton, &restoreButton,       &historyButton,
          accountButton.get(),       &hideProjectNoticeButton, &hideSaveHintButton,  &saveSnapshotButton,
          &updateButton,             &syncButton,              &syncMenuButton,      &pullButton,
          &pullMenuButton,           &flashActionButton};
}

void CorvalenAudioProcessorEditor::dispatchWebAction(const juce::var& action) {
  const auto name = action.getProperty("action", {}).toString();
  if (name == "note") {
    // Typing sends the whole note for every key, and putting 5,000 characters into the note
    // editor (laid out again each time) 200 times a second kept the message thread busy: only
    // the last note counts, and it is put in before anything reads it (the web state, any other
    // page action, the window closing). The page already shows what was typed: a state per
    // keystroke only made fast typing lag; the 100 ms loop sends it once the typing pauses.
    // While the page shows a menu or dialog of the window, only its answer counts.
    if (webOverlays.isActive()) return;
    webPendingNote = action.getProperty("text", {}).toString();
    webPageNote = *webPendingNote;
    webPageTyping = true;
    markWebStateChanged();
    return;
  }
  if (name == "drawn") {
    // The page drew the state of this sequence: a click from now on lands on what it shows. Only
    // noted, so the typed note waits and nothing is published.
    const auto sequence = action.getProperty("sequence", {});
    if (sequence.isInt() || sequence.isInt64()) {
      const auto drawn = static_cast<juce::int64>(sequence);
      if (drawn >= webStatesDrawn && drawn <= webStatesSent) webStatesDrawn = static_cast<int>(drawn);
    }
    return;
  }
  if (name == "click") ++webClicks;
  applyPendingWebNote();

  // Readiness, flash pauses and the clipboard are carried out whatever overlay is shown.
  if (name == "ready" || name == "flash-pause" || name == "clipboard-read" || name == "clipboard-write") {
    applyWebPageAction(name, action);
    return;
  }

  // While the page shows a menu or dialog of the window, only its answer counts.
  if (webOverlays.isActive() && name != "overlay") return;

  if (name == "overlay") {
    // The queue checks the id, the project and the answer, delivers it and publishes.
    webOverlays.answer(action.getProperty("id", {}), action.getProperty("result", {}),
                       action.getProperty("fields", {}));
    return;
  }
  if (applyWebControlAction(name, action)) publishWebState();
}

void CorvalenAudioProcessorEditor::applyWebPageAction(const juce::String& name, const juce::var& action) {
  if (name == "ready") {
    webPageReady = true;
    lastWebStateJson = {};
    publishWebState();
    return;
  }
  if (name == "flash-pause") {
    if (!has(action, "flashRevision") ||
        action.getProperty("flashRevision", {}) != juce::var(static_cast<juce::int64>(flashRevision))) {
      return;
    }
    const auto paused = action.getProperty("paused", {});
    if (!paused.isBool()) return;
    setFlashPaused(flashRevision, static_cast<bool>(paused));
    publishWebState();
    return;
  }
  if (name == "clipboard-read" || name == "clipboard-write") {
    if (!webPageReady || !webBrowserShowing()) return;
    if (name == "clipboard-write") {
      services.clipboard->copyText(action.getProperty("text", {}).toString());
      return;
    }
    auto reply = std::make_unique<juce::DynamicObject>();
    reply->setProperty("requestId", action.getProperty("requestId", {}));
    reply->setProperty("text", services.clipboard->text());
    webBrowser->emitEventIfBrowserIsVisible("pelmoClipboard", juce::var(reply.release()));
  }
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
         action.getProperty("flashRevision", {}) != juce::var(static_cast<juce::int64>(flashRevision)))) {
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

void CorvalenAudioProcessorEditor::applyPendingWebNote() {
  if (!webPendingNote) return;
  const auto text = std::move(*webPendingNote);
  webPendingNote.reset();
  if (!snapshotNoteEditor.isEnabled()) return;
  setSnapshotNote(text);
}
