// What tests reach of the real editor beyond its public side. The editor's public side is what
// the processor, the page and the test host use; a test that checks one rule of the window at a
// time needs more: to run one rule and read what it changed, to set the window's own state
// where no answer of a fake helper sets it, and to read the seams behind the page. Everything a
// test reaches that way is listed here, once, grouped by why a test needs it; the editor names
// this class its friend, and no other test code. The controls that carry a componentID are found
// by it (`button`, `label`) through the editor's public `controls()`, not through this class; a
// test calls the window as its flows do through `flowHost`.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "plugin/editor/PluginEditor.h"

namespace pelmo_testing {

class EditorProbe {
 public:
  using Editor = CorvalenAudioProcessorEditor;
  explicit EditorProbe(Editor& editor) : editor(editor) {}

  // The window's rules, one at a time: a test sets flags, runs one rule and checks the controls
  // it changed (the timer runs them all, and the polls besides).
  void updateSaveButton() { editor.actionControls.updateSave(); }
  void updateHistoryButton() { editor.actionControls.updateHistory(); }
  void updateUpdateButton() { editor.actionControls.updateUpdate(); }
  void updateSyncButton() { editor.cloudButtons.updateSync(); }
  void updatePullButton() { editor.cloudButtons.updatePull(); }
  void updateRemoteLabel() { editor.cloudButtons.updateRemoteProject(); }
  void updateConnectionPill() { editor.updateConnectionPill(); }
  void updateProjectChrome() { editor.updateProjectChrome(); }
  void updateProjectNotice() { editor.updateProjectNotice(); }
  void updateIdeaSelector() { editor.ideaSelector.update(); }
  void updateHelperStatus(const CorvalenHelperResult& result) { editor.helperStatus.apply(result); }
  juce::String cloudRemainingTimeText() const { return editor.transferStage.remainingTimeText(); }
  // The buttons `buttonClicked` compares, to check that each click reaches its handler.
  std::vector<juce::Button*> listenedButtons() { return editor.listenedButtons(); }

  // What the window starts by itself (its opening, the timer, a control's handler), started
  // alone so a test sees its requests and flashes without the rest of a tick.
  void useProjectFolder(const juce::String& folder, CorvalenProjectFolder::Trust trust) {
    editor.windowFolder.use(folder, trust);
  }
  void requestProjectDetection() { editor.windowFolder.requestDetection(); }
  void requestIdeas() { editor.ideasPoll.request(); }
  void requestCloudStatus(bool allowCached) { editor.cloudStatusPoll.request(allowCached); }
  void restoreSavedCloudConnection() { editor.windowFolder.restoreSavedCloudConnection(); }
  void switchView(Editor::ViewMode mode) { editor.listViews.switchView(mode); }
  void showHistoryTable() { editor.listViews.showHistoryTable(); }
  void configureStatusList(const juce::String& emptyMessage, std::vector<CorvalenListRow> rows) {
    editor.listViews.configureStatusList(emptyMessage, std::move(rows));
  }
  void showRemoteProjectMenu() { editor.cloudButtons.showRemoteProjectMenu(); }
  void showCloudProjectOptions() { editor.cloudButtons.showProjectOptions(); }
  void showCloudSyncMenu() { editor.cloudButtons.showSyncMenu(); }
  void showCloudPullMenu() { editor.cloudButtons.showPullMenu(); }

  // The window's own state, which no fake helper's answer sets directly: the helper and project
  // flags the rules read, the project notice and the flash with its timing and action.
  bool& helperStatusKnown() { return editor.helperStatus.isKnown; }
  bool& helperOnline() { return editor.helperStatus.isOnline; }
  bool& hasProjectFolder() { return editor.windowFolder.hasFolder; }
  bool& hostProjectFound() { return editor.windowFolder.hostFound; }
  juce::String& hostProjectFolder() { return editor.windowFolder.hostFolder; }
  bool& dawRestartPending() { return editor.dawRestart.isPending; }
  juce::String& lastHelperFailureMessage() { return editor.helperStatus.lastFailureMessage; }
  juce::String& projectNoticeMessage() { return editor.projectChrome.noticeMessage; }
  juce::String& hiddenProjectNoticeFolder() { return editor.projectChrome.hiddenNoticeFolder; }
  juce::String& flashSummary() { return editor.flashLine.headline; }
  CorvalenSeverity& flashSeverity() { return editor.flashLine.currentSeverity; }
  void setFlashMessage(const juce::String& text, CorvalenSeverity severity, bool timed, const juce::String& summary) {
    editor.flashLine.show(text, severity, timed, summary);
  }
  void showFlashSeverity(CorvalenSeverity severity) { editor.flashLine.showSeverity(severity); }
  uint64_t& flashRevision() { return editor.flashLine.currentRevision; }
  int& flashAction() { return editor.flashLine.currentAction; }
  juce::String& flashCopyText() { return editor.flashLine.copyText; }
  int& flashDurationMs() { return editor.flashLine.duration; }
  int64_t& flashExpiresAtMs() { return editor.flashLine.expiresAt; }
  bool& flashPaused() { return editor.flashLine.isPaused; }
  int& flashPausedRemainingMs() { return editor.flashLine.pausedRemaining; }
  bool setFlashPaused(uint64_t revision, bool paused) { return editor.flashLine.setPaused(revision, paused); }
  juce::String& statusSubtitle() { return editor.projectStatus.subtitle; }
  int& statusRowBuilds() { return editor.projectStatus.rowBuilds; }

  // The flows and polls the public side does not name, which tests drive and read like the ones
  // it does (the cloud link and calls, the transfer display, publishing, the helper restart).
  CorvalenCloudCalls& cloudCalls() { return editor.cloudCalls; }
  // The cloud link is read, and changed only through its own calls, as replies and flows change
  // it: a test brings its state about with the helper's reply (CloudStatusAnswer.h), never by
  // writing its fields.
  const CorvalenCloudLink& cloudLink() const { return editor.cloudLink; }
  void applyCloudReply(const CorvalenHelperResult& reply, CorvalenCloudReplyOrigin origin) {
    editor.cloudLink.apply(reply, origin);
  }
  void rememberConfirmedSync(const CorvalenHelperResult& reply) { editor.cloudLink.rememberConfirmedSync(reply); }
  void markCloudAfterLocalSnapshot() { editor.cloudLink.markAfterLocalSnapshot(); }
  void resetCloudLink(const CorvalenCloudRemote& remote, CloudState state) { editor.cloudLink.reset(remote, state); }
  CorvalenCancelFlow& cancelFlow() { return editor.cancelFlow; }
  CorvalenPublishAlternateFlow& publishFlow() { return editor.publishFlow; }
  CorvalenTransferDisplay& transferDisplay() { return editor.transferDisplay; }
  const CorvalenHelperRestartFlow& helperRestartFlow() const { return editor.helperRestartFlow; }
  CorvalenCloudStatusPoll& cloudStatusPoll() { return editor.cloudStatusPoll; }

  // The page's side without a page: the web state's loop and its counts, what was last sent,
  // the overlays and prompts the page would show, and the browser's visibility.
  static juce::String webStateComparisonText(const juce::var& state) { return CorvalenWebPage::comparisonText(state); }
  void markWebStateChanged() { editor.webPage.markChanged(); }
  void publishWebStateIfChanged() { editor.webPage.publishIfChanged(); }
  void applyPendingWebNote() { editor.webPage.applyPendingNote(); }
  void updateWebAvatar() { editor.webPage.updateAvatar(); }
  void presentWebOverlay(juce::var spec, pelmo::WebOverlayCallback callback) {
    editor.webPage.overlays.present(std::move(spec), std::move(callback));
  }
  void showWebMenu(const juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                   std::function<void(int)> callback) {
    editor.webOverlays.showMenu(menu, options, std::move(callback));
  }
  void showWebMessage(const juce::MessageBoxOptions& options, std::function<void(int)> callback) {
    editor.webOverlays.showMessage(options, std::move(callback));
  }
  void showConfirmDialog(std::unique_ptr<pelmo::WebDialog>& slot, const pelmo::ConfirmDialogSpec& spec,
                         std::function<void(int, juce::String)> callback) {
    editor.webOverlays.showConfirm(slot, spec, std::move(callback));
  }
  std::unique_ptr<pelmo::WebDialog>& ideaDialog() { return editor.webOverlays.ideaDialog; }
  std::unique_ptr<pelmo::WebDialog>& cloudDialog() { return editor.webOverlays.cloudDialog; }
  auto& webStateTicker() { return editor.webPage.ticker; }
  int& webStatePublications() { return editor.webPage.statePublications; }
  int& webStatesBuilt() { return editor.webPage.statesBuilt; }
  int& webStatesSent() { return editor.webPage.statesSent; }
  int& webStatesDrawn() { return editor.webPage.statesDrawn; }
  juce::String& lastWebStateJson() { return editor.webPage.lastStateText; }
  juce::String& lastWebStateNote() { return editor.webPage.lastStateNote; }
  juce::String& webAvatarDataUrl() { return editor.webPage.avatarUrl; }
  bool& webBrowserShowingForTests() { return editor.webPage.showingForTests; }

  // What has no componentID: the cards the layout places and the restore's destination chooser
  // while it is open.
  std::unique_ptr<CardComponent>& headerCard() { return editor.headerCard; }
  std::unique_ptr<CardComponent>& composerCard() { return editor.composerCard; }
  std::unique_ptr<CorvalenFolderDialog>& restoreDestinationChooser() { return editor.folderChoosers.dialog(CorvalenChooserSlot::restore); }

 private:
  Editor& editor;
};

inline EditorProbe probe(CorvalenAudioProcessorEditor& editor) { return EditorProbe(editor); }

// The window as its flows see it.
inline CorvalenFlowHost& flowHost(CorvalenAudioProcessorEditor& editor) { return editor; }

// A control of the window by its componentID (the page's name for it); fails the test when the
// window has none of that name and kind.
template <typename Control>
Control& control(CorvalenAudioProcessorEditor& editor, const juce::String& componentID) {
  for (auto* candidate : editor.controls()) {
    if (candidate != nullptr && candidate->getComponentID() == componentID) {
      if (auto* found = dynamic_cast<Control*>(candidate)) return *found;
    }
  }
  ADD_FAILURE() << "no control \"" << componentID << "\"";
  std::abort();
}
inline juce::TextButton& button(CorvalenAudioProcessorEditor& editor, const juce::String& componentID) {
  return control<juce::TextButton>(editor, componentID);
}
inline juce::Label& label(CorvalenAudioProcessorEditor& editor, const juce::String& componentID) {
  return control<juce::Label>(editor, componentID);
}

}  // namespace pelmo_testing
