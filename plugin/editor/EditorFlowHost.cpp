// The window as the flows' host: what a flow may read of it and ask of it, and the window's own
// answer to a saved snapshot (its note, change list and cloud state).
#include "plugin/cloud/CloudReplies.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/flows/cloud/CloudFlowSupport.h"
#include "plugin/host/PluginProcessor.h"

namespace {

const char* const cleanStatusMessage = "No saved project changes yet.\nSave in Ableton to refresh this list.";

}  // namespace

juce::String CorvalenAudioProcessorEditor::projectFolder() const { return audioProcessor.projectFolder.trim(); }

int64_t CorvalenAudioProcessorEditor::generation() const { return projectGeneration; }

void CorvalenAudioProcessorEditor::flash(const juce::String& text, juce::Colour colour, bool timed,
                                         const juce::String& summary) {
  setFlashMessage(text, colour, timed, summary);
}

CorvalenWindowFacts CorvalenAudioProcessorEditor::facts() const {
  CorvalenWindowFacts facts;
  facts.helperOnline = helperOnline;
  facts.hasProjectFolder = hasProjectFolder;
  facts.statusLoaded = statusLoaded;
  facts.statusRequestInFlight = statusRequestInFlight;
  facts.projectHasChanges = projectHasChanges;
  facts.historyShown = viewMode == history;
  facts.ideaActionRunning = ideaActionInFlight;
  facts.transferRunning = cloudProjectRequestInFlight || syncFlow.inProgress || cloudPullInProgress;
  facts.cloudState = cloudState;
  facts.cloudStateName = cloudStateName;
  facts.hasRemoteProjectId = cloudRemote.projectId.isNotEmpty();
  facts.accountConnected = accountState == AccountState::connected;
  facts.remoteRequestRunning = cloudProjectRequestInFlight;
  facts.downloadRunning = cloudPullInProgress;
  facts.saveRunning = saveFlow.inFlight;
  return facts;
}

void CorvalenAudioProcessorEditor::flowStateChanged() {
  updateSyncButton();
  updateSaveButton();
}

void CorvalenAudioProcessorEditor::refresh(int polls) {
  if ((polls & corvalenPoll::ideas) != 0) requestIdeas();
  if ((polls & corvalenPoll::cloudStatus) != 0) requestCloudStatus(false);
  if ((polls & corvalenPoll::status) != 0) requestStatus();
  if ((polls & corvalenPoll::history) != 0) requestHistory();
}

juce::String CorvalenAudioProcessorEditor::note() const { return snapshotNoteEditor.getText(); }

void CorvalenAudioProcessorEditor::snapshotSaved(const juce::String& shortId) {
  // Keys the page sent before the save finished were typed before it: the save clears them too.
  applyPendingWebNote();
  snapshotNoteEditor.setText({}, juce::dontSendNotification);
  audioProcessor.pendingSnapshotNote = {};
  markCurrentStatusClean(shortId);
  markCloudStateAfterLocalSnapshot();
}

void CorvalenAudioProcessorEditor::endIdeaAction() { finishIdeaAction(); }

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

void CorvalenAudioProcessorEditor::connectAccount() { startAccountConnection(); }

double CorvalenAudioProcessorEditor::nowMs() const { return corvalenCloudNowMs(*this); }

void CorvalenAudioProcessorEditor::keepFlash() { corvalenKeepCloudFlash(*this); }

void CorvalenAudioProcessorEditor::offerProjectLink(const juce::String& link) {
  const auto trimmed = link.trim();
  if (trimmed.isEmpty()) return;
  // The window's timer shows it two ticks after the sync's own flash.
  pendingProjectUrl = trimmed;
  projectUrlFlashCountdown = 2;
}

void CorvalenAudioProcessorEditor::offerNewRemoteProject(const juce::String& reason) {
  // The reason stays as the cloud state's message, where the remote label's tooltip shows it.
  cloudStateMessage = reason;
  const auto options = juce::MessageBoxOptions()
                           .withIconType(juce::MessageBoxIconType::WarningIcon)
                           .withTitle("Project mismatch detected")
                           .withMessage(reason)
                           .withButton("Create new cloud project")
                           .withButton("OK")
                           .withAssociatedComponent(this);
  juce::Component::SafePointer<CorvalenAudioProcessorEditor> safe(this);
  showWebMessage(options, [safe](int result) {
    auto* self = safe.getComponent();
    if (self != nullptr && result == 1) self->promptCreateCloudProject();
  });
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
