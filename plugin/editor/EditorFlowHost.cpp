// The window as the flows' host: what a flow may read of it and ask of it, and the window's own
// answer to a saved snapshot (its note, change list and cloud state).
#include "plugin/cloud/CloudReplies.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/editor/EditorCloudSupport.h"
#include "plugin/host/PluginProcessor.h"

namespace {

const char* const cleanStatusMessage = "No saved project changes yet.\nSave in Ableton to refresh this list.";

}  // namespace

juce::String CorvalenAudioProcessorEditor::projectFolder() const { return audioProcessor.projectFolder.trim(); }

int64_t CorvalenAudioProcessorEditor::generation() const { return projectGeneration; }

void CorvalenAudioProcessorEditor::flash(const juce::String& text, juce::Colour colour, bool timed,
                                         const juce::String& summary, bool kept) {
  setFlashMessage(text, colour, timed, summary);
  if (kept) corvalenKeepCloudFlash(*this);
}

CorvalenWindowFacts CorvalenAudioProcessorEditor::facts() const {
  CorvalenWindowFacts facts;
  facts.helperOnline = helperOnline;
  facts.hasProjectFolder = hasProjectFolder;
  facts.statusLoaded = statusLoaded;
  facts.statusRequestInFlight = statusPoll.inFlight;
  facts.projectHasChanges = projectHasChanges;
  facts.historyShown = viewMode == history;
  facts.ideaActionRunning = ideaFlow.running;
  facts.transferRunning = cloudProjectRequestInFlight || syncFlow.inProgress || pullFlow.inProgress;
  if (snapshotHistory.holds(snapshotHistory.selected)) facts.selectedSnapshot = snapshotHistory.selected;
  facts.snapshotChangesShown = snapshotHistory.changesShown;
  facts.note = snapshotNote;
  facts.ideas = ideas;
  facts.flashRevision = flashRevision;
  facts.flashText = flashLabel.getText();
  facts.cloudState = cloudState;
  facts.cloudStateName = cloudStateName;
  facts.hasRemoteProjectId = cloudRemote.projectId.isNotEmpty();
  facts.accountConnected = accountFlow.state == AccountState::connected;
  facts.accountUsername = accountFlow.username;
  facts.remoteRequestRunning = cloudProjectRequestInFlight;
  facts.downloadRunning = pullFlow.inProgress;
  facts.saveRunning = saveFlow.inFlight;
  if (!snapshotHistory.entries.isEmpty()) facts.newestSnapshotNote = snapshotHistory.entries[0].message;
  return facts;
}

void CorvalenAudioProcessorEditor::flowStateChanged() {
  showTransferStage();
  updateConnectionPill();
  updateRemoteLabel();
  updatePullButton();
  updateSyncButton();
  updateIdeaSelector();
  updateSaveButton();
  updateRestoreButton();
  updateHistoryButton();
  updateUpdateButton();
  // What a flow changed may show on the page only (the account's picture): the loop sends it.
  markWebStateChanged();
}

void CorvalenAudioProcessorEditor::refresh(int polls) {
  if ((polls & corvalenPoll::ideas) != 0) requestIdeas();
  if ((polls & corvalenPoll::cloudStatus) != 0) requestCloudStatus(false);
  if ((polls & corvalenPoll::status) != 0) requestStatus();
  if ((polls & corvalenPoll::history) != 0) requestHistory();
  if ((polls & corvalenPoll::cachedCloudStatus) != 0) requestCloudStatus(true);
}

void CorvalenAudioProcessorEditor::snapshotSaved(const juce::String& shortId) {
  // Keys the page sent before the save finished were typed before it: the save clears them too.
  applyPendingWebNote();
  snapshotNote = {};
  audioProcessor.pendingSnapshotNote = {};
  markCurrentStatusClean(shortId);
  markCloudStateAfterLocalSnapshot();
}

void CorvalenAudioProcessorEditor::showCurrentIdea() { resetIdeaSelectorToCurrent(); }

void CorvalenAudioProcessorEditor::ideaSwitched(const juce::String& ideaId) {
  for (auto& idea : ideas) idea.current = idea.id == ideaId;
  if (syncFlow.inProgress || pullFlow.inProgress) {
    syncFlow.abandon();
    pullFlow.abandon();
    transferDisplay.abandon();
    repaint();
  }
  ++projectGeneration;
  cloudStatusPoll.inFlight = false;
  snapshotHistory.followProject();
  if (viewMode == history) showHistoryTable();
}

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

void CorvalenAudioProcessorEditor::askDialog(CorvalenPromptSlot slot, const pelmo::ConfirmDialogSpec& prompt,
                                             Answer answered) {
  showConfirmDialog(slot == CorvalenPromptSlot::cloud ? cloudDialog : ideaDialog, prompt,
                    [answered = std::move(answered)](int result, const juce::String& field) {
                      if (answered) answered(result, field);
                    });
}

void CorvalenAudioProcessorEditor::askMenu(CorvalenMenuAnchor, const juce::PopupMenu& menu,
                                           const juce::PopupMenu::Options& options, std::function<void(int)> chosen) {
  showWebMenu(menu, options.withTargetComponent(accountButton.get()),
              [safe = juce::Component::SafePointer<CorvalenAudioProcessorEditor>(this),
               chosen = std::move(chosen)](int result) {
                if (safe != nullptr && chosen) chosen(result);
              });
}

void CorvalenAudioProcessorEditor::chooseFolder(CorvalenChooserSlot slot, const juce::String& title,
                                                const juce::File& initial, int flags, Chosen chosen) {
  auto& dialog = slot == CorvalenChooserSlot::restore ? restoreDestinationChooser
                 : slot == CorvalenChooserSlot::cloud ? cloudFolderChooser
                                                      : projectFolderChooser;
  dialog.reset();
  dialog = services.folderChooser->open(
      title, initial, "*", flags,
      [safe = juce::Component::SafePointer<CorvalenAudioProcessorEditor>(this), &dialog,
       chosen = std::move(chosen)](const juce::File& folder) {
        if (safe == nullptr) return;
        // The answered dialog goes first (which may destroy this function), so that what the
        // answer starts may open the next chooser in the same slot.
        auto answer = chosen;
        dialog.reset();
        if (answer) answer(folder);
      });
}

void CorvalenAudioProcessorEditor::sendCloudRequest(const CorvalenCloudRequest& request,
                                                    CorvalenHelperCompletion completion) {
  if (cloudRequestSender) {
    cloudRequestSender(request, std::move(completion));
    return;
  }
  if (request.call) {
    runAsync(request.call, std::move(completion), request.urgent);
    return;
  }
  runAsync([request] { return requestCloudJSON(request.method, request.path, request.body, request.timeoutMs); },
           std::move(completion), request.urgent);
}

void CorvalenAudioProcessorEditor::applyCloudReply(const CorvalenHelperResult& reply,
                                                   CorvalenCloudReplyOrigin origin) {
  applyCloudResult(reply, origin, true);
}

void CorvalenAudioProcessorEditor::connectAccount() { accountFlow.connect(); }

CorvalenFlowClock CorvalenAudioProcessorEditor::flowClock() const {
  return [this] { return corvalenCloudNowMs(*this); };
}

void CorvalenAudioProcessorEditor::offerProjectLink(const juce::String& link) {
  const auto trimmed = link.trim();
  if (trimmed.isEmpty()) return;
  // The window's timer shows it two ticks after the sync's own flash.
  pendingProjectUrl = trimmed;
  projectUrlFlashCountdown = 2;
}

void CorvalenAudioProcessorEditor::offerNewRemoteProject(const juce::String& reason) {
  remoteProjectFlow.offerNewProject(reason);
}

void CorvalenAudioProcessorEditor::markCurrentStatusClean(const juce::String& shortId) {
  statusLoaded = true;
  projectHasChanges = false;
  statusRows.clear();
  statusSubtitle = shortId.isNotEmpty() ? "since " + shortId : juce::String("since last snapshot");
  statusEmptyMessage = cleanStatusMessage;
  if (viewMode == status) configureStatusList(statusEmptyMessage, statusRows);
  updateSyncButton();
  updatePullButton();
}

void CorvalenAudioProcessorEditor::markCloudStateAfterLocalSnapshot() {
  const auto next =
      corvalenCloudStateAfterLocalSnapshot(cloudRemote.projectId.isNotEmpty(), cloudStateName, cloudState);
  if (!next) return;
  cloudStateConfirmedAtMs = 0;
  if (*next != cloudState) {
    cloudState = *next;
    cloudStateName = corvalenStateDetail::stateName(cloudStateNames, *next);
  }
  cloudStateMessage = {};
  updateSyncButton();
  updatePullButton();
}
