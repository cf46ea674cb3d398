// The window as the flows' host: what a flow may read of it and ask of it, and the window's own
// answer to a saved snapshot (its note, change list and cloud state).
#include "plugin/editor/PluginEditor.h"
#include "plugin/flows/DawTexts.h"
#include "plugin/host/PluginProcessor.h"

// Trimmed, so a folder name made only of spaces reads as no folder.
juce::String CorvalenAudioProcessorEditor::projectFolder() const { return audioProcessor.projectFolder.trim(); }

// The number rises in startNewGeneration(), so a value noted before an idea switch no longer
// matches after it.
int64_t CorvalenAudioProcessorEditor::generation() const { return projectGeneration; }

void CorvalenAudioProcessorEditor::flash(const juce::String& text, CorvalenSeverity severity, bool timed,
                                         const juce::String& summary, bool kept) {
  flashLine.show(text, severity, timed, summary);
  if (kept) flashLine.keep();
}

// Gathers the state of the window and its flows as it is during this call. The result is returned
// by value and does not follow later changes, so a flow that waits for an answer has to ask again.
CorvalenWindowFacts CorvalenAudioProcessorEditor::facts() const {
  CorvalenWindowFacts facts;
  facts.helperOnline = helperStatus.online();
  facts.helperStatusKnown = helperStatus.known();
  facts.hasProjectFolder = windowFolder.hasFolder;
  facts.projectDetectionSettled = windowFolder.detectionSettled();
  facts.statusLoaded = projectStatus.loaded;
  facts.statusRequestInFlight = statusPoll.inFlight;
  facts.projectHasChanges = projectStatus.hasChanges;
  facts.historyShown = viewMode == history;
  facts.ideaActionRunning = ideaFlow.running;
  facts.transferRunning = remoteProjectFlow.requestRunning || syncFlow.inProgress || pullFlow.inProgress;
  // A selected id that the history no longer holds is left out, and the fact keeps its default.
  if (snapshotHistory.holds(snapshotHistory.selected)) facts.selectedSnapshot = snapshotHistory.selected;
  facts.snapshotChangesShown = snapshotHistory.changesShown;
  facts.note = snapshotNote;
  facts.ideas = ideas;
  facts.flashRevision = flashLine.revision();
  facts.flashText = flashLine.text();
  facts.cloudState = cloudLink.state;
  facts.cloudStateName = cloudLink.stateName;
  facts.hasRemoteProjectId = cloudLink.remote.projectId.isNotEmpty();
  facts.accountConnected = accountFlow.state == AccountState::connected;
  facts.accountStateConfirmed = accountFlow.stateConfirmed;
  facts.accountSignInPending = accountFlow.signInPending;
  facts.accountUsername = accountFlow.username;
  facts.remoteRequestRunning = remoteProjectFlow.requestRunning;
  facts.uploadRunning = syncFlow.inProgress;
  facts.downloadRunning = pullFlow.inProgress;
  facts.saveRunning = saveFlow.inFlight;
  // The guard keeps an empty history from being indexed; the note then keeps its default.
  if (!snapshotHistory.entries.isEmpty()) facts.newestSnapshotNote = snapshotHistory.entries[0].message;
  facts.projectDAW = windowDAW();
  return facts;
}

// The project's own DAW wins, trimmed and in lower case, so " FL-Studio " becomes "fl-studio".
// Without a folder, or when the project names no DAW, the host decides: FL Studio gives
// "fl-studio" and another host an empty string.
juce::String CorvalenAudioProcessorEditor::windowDAW() const {
  if (audioProcessor.projectFolder.trim().isNotEmpty()) {
    const auto daw = audioProcessor.getProjectDAW().trim().toLowerCase();
    if (daw.isNotEmpty()) return daw;
  }
  return juce::PluginHostType().isFruityLoops() ? juce::String("fl-studio") : juce::String();
}

// A flow does not say what it changed, so the controls that depend on flow state are all worked
// out again.
void CorvalenAudioProcessorEditor::flowStateChanged() {
  showTransferStage();
  updateConnectionPill();
  cloudButtons.updateRemoteProject();
  cloudButtons.updatePull();
  cloudButtons.updateSync();
  ideaSelector.update();
  updateSaveButton();
  updateRestoreButton();
  updateHistoryButton();
  updateUpdateButton();
  // What a flow changed may show on the page only (the account's picture): the loop sends it.
  webPage.markChanged();
}

// The argument is a set of bits, and each is tested on its own. One call with ideas and history
// joined by | starts both requests, in the order written here.
void CorvalenAudioProcessorEditor::refresh(int polls) {
  if ((polls & corvalenPoll::ideas) != 0) requestIdeas();
  if ((polls & corvalenPoll::cloudStatus) != 0) requestCloudStatus(false);
  if ((polls & corvalenPoll::status) != 0) requestStatus();
  if ((polls & corvalenPoll::history) != 0) requestHistory();
  if ((polls & corvalenPoll::cachedCloudStatus) != 0) requestCloudStatus(true);
}

void CorvalenAudioProcessorEditor::snapshotSaved(const juce::String& shortId) {
  // Keys the page sent before the save finished were typed before it: the save clears them too.
  webPage.applyPendingNote();
  // The note is held both here and in the processor, so both copies are emptied together.
  snapshotNote = {};
  audioProcessor.pendingSnapshotNote = {};
  markCurrentStatusClean(shortId);
  cloudLink.markAfterLocalSnapshot();
}

// Exactly the ideas with this id become current; an unknown id leaves none marked. A transfer
// still running was started for the idea being left, so both flows and their display are abandoned
// before the new generation begins.
void CorvalenAudioProcessorEditor::ideaSwitched(const juce::String& ideaId) {
  for (auto& idea : ideas) idea.current = idea.id == ideaId;
  if (syncFlow.inProgress || pullFlow.inProgress) {
    syncFlow.abandon();
    pullFlow.abandon();
    transferDisplay.abandon();
    repaint();
  }
  startNewGeneration();
}

void CorvalenAudioProcessorEditor::startNewGeneration() {
  ++projectGeneration;
  // A cloud status request of the old generation may still be unanswered. Clearing the mark keeps
  // it from holding back the next one.
  cloudStatusPoll.inFlight = false;
  snapshotHistory.followProject();
  if (viewMode == history) showHistoryTable();
}

// Without an answer to call, the callback stays empty and the box is a plain notice. A message box
// has no input field, so the answer's second argument is empty. The safe pointer drops an answer
// that comes after the window has closed.
void CorvalenAudioProcessorEditor::askDialog(const juce::MessageBoxOptions& question, Answer answered) {
  std::function<void(int)> callback;
  if (answered) {
    callback = [safe = juce::Component::SafePointer<CorvalenAudioProcessorEditor>(this),
                answered = std::move(answered)](int result) {
      if (safe != nullptr) answered(result, {});
    };
  }
  showWebMessage(question.withAssociatedComponent(this), std::move(callback));
}

// Each slot has its own dialog, so a cloud prompt and an idea prompt do not replace each other; a
// second prompt in the same slot does.
void CorvalenAudioProcessorEditor::askDialog(CorvalenPromptSlot slot, const pelmo::ConfirmDialogSpec& prompt,
                                             Answer answered) {
  showConfirmDialog(slot == CorvalenPromptSlot::cloud ? cloudDialog : ideaDialog, prompt,
                    [answered = std::move(answered)](int result, const juce::String& field) {
                      if (answered) answered(result, field);
                    });
}

// The anchor is not used: a menu is placed at the account chip whichever one is passed.
void CorvalenAudioProcessorEditor::askMenu(CorvalenMenuAnchor, const juce::PopupMenu& menu,
                                           const juce::PopupMenu::Options& options, std::function<void(int)> chosen) {
  showWebMenu(menu, options.withTargetComponent(&accountChip.button),
              [safe = juce::Component::SafePointer<CorvalenAudioProcessorEditor>(this),
               chosen = std::move(chosen)](int result) {
                if (safe != nullptr && chosen) chosen(result);
              });
}

void CorvalenAudioProcessorEditor::chooseFolder(CorvalenChooserSlot slot, const juce::String& title,
                                                const juce::File& initial, int flags, Chosen chosen) {
  // A reference to the slot's member, not a copy: the reset, the assignment and the callback below
  // must all act on the same owner.
  auto& dialog = slot == CorvalenChooserSlot::restore ? restoreDestinationChooser
                 : slot == CorvalenChooserSlot::cloud ? cloudFolderChooser
                                                      : projectFolderChooser;
  // Releases the slot's earlier chooser before the next one opens. The assignment alone would open
  // the new one first and only then destroy the old.
  dialog.reset();
  dialog = services.folderChooser->open(
      title, initial, "*", flags,
      [safe = juce::Component::SafePointer<CorvalenAudioProcessorEditor>(this), &dialog,
       chosen = std::move(chosen)](const juce::File& folder) {
        // This check must come before the captured slot is touched, because that reference points
        // into the window and dangles once the window is gone.
        if (safe == nullptr) return;
        // The answered dialog goes first (which may destroy this function), so that what the
        // answer starts may open the next chooser in the same slot.
        auto answer = chosen;
        dialog.reset();
        if (answer) answer(folder);
      });
}

// The returned function reads the clock through this window, so it must not be called after the
// window is destroyed.
CorvalenFlowClock CorvalenAudioProcessorEditor::flowClock() const {
  return [this] { return static_cast<double>(services.clock->nowMs()); };
}

// The status is marked clean first because the list below is filled from its message and rows. The
// list is refilled only while the status view is shown, but the sync and pull buttons are updated
// in either view.
void CorvalenAudioProcessorEditor::markCurrentStatusClean(const juce::String& shortId) {
  projectStatus.markClean(shortId, windowDAW());
  if (viewMode == status) configureStatusList(projectStatus.emptyMessage, projectStatus.rows);
  cloudButtons.updateSync();
  cloudButtons.updatePull();
}
