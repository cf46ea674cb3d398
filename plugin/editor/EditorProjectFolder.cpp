// The window's project folder, which it hands to the flows as projectFolder() and generation():
// adopting a folder with a trust level (forgetting what belonged to the previous one, and letting
// the remote-project flow claim what this window created without a folder), the one detection
// per window of an idea project that was just opened in the DAW, and the producer's own choice of
// folder held against the folder the host has open; the folder's saved link to its remote project,
// which the processor keeps for the next window.
#include "plugin/cloud/LocalCloudConnection.h"
#include "plugin/host/OpenProjectHandoff.h"
#include "plugin/flows/DawTexts.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/helper/HelperClient.h"
#include "plugin/helper/HelperReplies.h"
#include "plugin/helper/HelperTransport.h"
#include "plugin/host/PluginProcessor.h"

namespace {

// GET /detect-project without a folder: the open-project handoff of the helper, if fresh.
CorvalenHelperResult detectOpenedProject() {
  const auto sent = corvalenFetchFromProvenHelper(juce::URL(corvalenHelperBaseURL() + "/detect-project"), "GET", {},
                                                  2500);
  if (!sent.sent) return sent.refusal;
  auto read = readHelperReply(sent.reply, sent.httpStatus);
  if (read.object != nullptr) fillFromObject(read.result, read.object);
  read.result.httpStatus = sent.httpStatus;
  return read.result;
}

}  // namespace

void CorvalenAudioProcessorEditor::useProjectFolder(const juce::String& folder, ProjectFolderTrust trust) {
  const auto chosen = folder.trim();
  if (chosen.isEmpty()) return;
  const bool announce = remoteProjectFlow.createdAwaitingFolder || cloudLink.remote.projectId.isNotEmpty();
  if (!sameFolder(audioProcessor.projectFolder, chosen)) hiddenProjectNoticeFolder = {};
  if (trust == confirmed) hostProjectFolder = chosen;
  projectFolderTrust = trust;
  hasProjectFolder = true;
  audioProcessor.setProjectFolder(chosen);
  projectNoticeMessage = {};
  ideas.clearQuick();
  ideas.minimiseStorageOverheads();
  restoreSavedCloudConnection();
  remoteProjectFlow.linkTarget.projectId = {};
  remoteProjectFlow.linkTarget.ownerUsername = {};
  remoteProjectFlow.linkTarget.projectSlug = {};
  remoteProjectFlow.projects.clear();
  projectStatus.loaded = false;
  projectStatus.clear(windowDAW());
  if (viewMode == status) {
    configureStatusList("Checking project status...", {});
  } else {
    showHistoryTable();
  }
  updateProjectChrome();
  updateProjectNotice();
  cloudButtons.updateRemoteProject();
  updateIdeaSelector();
  updateSaveButton();
  cloudButtons.updateSync();
  cloudButtons.updatePull();
  updateRestoreButton();
  updateHistoryButton();
  if (helperOnline) {
    requestIdeas();
    requestCloudStatus(false);
    requestStatus();
    requestHistory();
  }
  // Only a remote project this window created waits for this folder; any other pending project
  // belongs to the window that made it.
  if (remoteProjectFlow.createdAwaitingFolder) remoteProjectFlow.claimForFolder(chosen, announce);
}

bool CorvalenAudioProcessorEditor::takeHandoffMovingThisWindow(const juce::String& detected) {
  const auto file = services.perUserFile("ableton-open-handoff.json");
  const auto handoff = readOpenProjectHandoff(file, services.clock->nowMs());
  if (!sameFolder(handoff.targetProjectRoot, detected) ||
      !corvalenHandoffIsFor(handoff, audioProcessor.instanceId, audioProcessor.madeAtMs,
                            hostProjectFound ? hostProjectFolder : juce::String(), audioProcessor.projectFolder)) {
    return false;
  }
  corvalenTakeHandoff(file, handoff);
  return true;
}

void CorvalenAudioProcessorEditor::requestProjectDetection() {
  if (projectDetectionInFlight || projectDetectionAttempted) return;
  projectDetectionInFlight = true;
  projectDetectionAttempted = true;
  runAsync([] { return detectOpenedProject(); },
           [this](const CorvalenHelperResult& result) {
             projectDetectionInFlight = false;
             const auto detected = result.projectRoot.trim();
             if (!result.ok || detected.isEmpty()) {
               updateProjectChrome();
               updateProjectNotice();
               cloudButtons.updateRemoteProject();
               return;
             }
             // Only an idea project opened in Ableton Live moves the window; another DAW's
             // handoff only tells which DAW the folder belongs to. The helper answers from the
             // handoff whoever asks, so the window moves only when the handoff is its own: it
             // remembers the folder the producer left (or the one being opened). It takes the
             // handoff then, so no later window of the folder left moves too.
             if (result.source == "ableton-open-handoff" && !sameFolder(detected, audioProcessor.projectFolder) &&
                 takeHandoffMovingThisWindow(detected)) {
               hostProjectFolder = detected;
               hostProjectFound = true;
               useProjectFolder(detected, confirmed);
               flashLine.show("Opened idea project.", CorvalenSeverity::success, true, {});
             }
             if (result.sourceDaw.isNotEmpty() && sameFolder(audioProcessor.projectFolder, detected)) {
               audioProcessor.rememberProjectDAW(result.sourceDaw);
             }
             updateProjectChrome();
             updateProjectNotice();
             cloudButtons.updateRemoteProject();
             updateSaveButton();
           });
}

void CorvalenAudioProcessorEditor::chooseProjectFolder(const juce::File& chosen) {
  const auto folder = chosen == juce::File() ? juce::String() : chosen.getFullPathName().trim();
  if (folder.isNotEmpty()) {
    auto host = detectHostProjectFolderPath(services.host->documents()).trim();
    if (host.isEmpty()) host = hostProjectFolder.trim();
    if (host.isEmpty()) {
      hostProjectFound = false;
      useProjectFolder(folder, unverified);
    } else {
      hostProjectFound = true;
      hostProjectFolder = host;
      if (sameFolder(host, folder)) {
        useProjectFolder(folder, confirmed);
      } else {
        // The producer chose a folder the host does not have open: the host's folder stays.
        if (!sameFolder(host, audioProcessor.projectFolder)) useProjectFolder(host, confirmed);
        projectNoticeMessage = corvalenNotOpenInHostText(windowDAW());
        updateProjectNotice();
      }
    }
  }
  projectFolderChooser.reset();
}

void CorvalenAudioProcessorEditor::restoreSavedCloudConnection() {
  pullFlow.abandon();
  syncFlow.reset();
  startNewGeneration();
  CorvalenLocalCloudConnection local;
  if (hasProjectFolder) {
    const auto folder = audioProcessor.projectFolder.trim();
    auto fresh = loadLocalCloudConnection(folder);
    auto& saved = audioProcessor.savedCloudConnection;
    if (audioProcessor.savedCloudConnectionFolder != folder || saved.storeRoot != fresh.storeRoot ||
        (fresh.found && fresh.text != saved.text)) {
      audioProcessor.savedCloudConnectionFolder = folder;
      saved = fresh;
    }
    local = saved;
  }
  cloudLink.reset(local.remote,
                  local.found && local.remote.projectId.isEmpty() ? CloudState::unlinked : CloudState::checking);
}

void CorvalenAudioProcessorEditor::keepCloudRemote(const CorvalenCloudRemote& remote) {
  audioProcessor.rememberCloudRemote(remote);
}
