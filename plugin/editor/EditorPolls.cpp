// The window's polls and the results they apply: the helper's health (which also starts the
// helper), the project's status, history, snapshot details and ideas, the cloud status, the
// update check, the account and its picture. Each request runs on the work queue; each
// completion runs on the message thread and drops a result stamped for another project before it
// applies project data.
#include "plugin/account/AccountSession.h"
#include "plugin/account/AvatarLoader.h"
#include "plugin/editor/ListRows.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/helper/EditorPollRequests.h"
#include "plugin/helper/HelperClient.h"
#include "plugin/helper/HelperLifecycle.h"
#include "plugin/host/PluginProcessor.h"

void CorvalenAudioProcessorEditor::requestHealth() {
  if (healthRequestInFlight || helperRestartInFlight) return;
  healthRequestInFlight = true;
  const auto helper = findHelperExecutable();
  runPoll(
      "health", 1400,
      [helper] {
        // One decision for every window: check, and start the helper only when nothing answers.
        auto& lifecycle = CorvalenHelperLifecycle::shared();
        std::lock_guard<std::mutex> lock(lifecycle.mutex);
        return lifecycle.ensureLocked(helper);
      },
      [this](const CorvalenHelperResult& result) { updateHelperStatus(result); });
}

void CorvalenAudioProcessorEditor::requestHelperRestartForVersionMismatch() {
  auto* processor = &audioProcessor;
  const auto helper = findHelperExecutable();
  runPoll(
      "helper-restart", 0,
      [processor, helper] {
        return corvalenRequestHelperRestart([processor, helper] { return processor->restartHelperAtPath(helper); });
      },
      [this](const CorvalenHelperResult& result) {
        helperRestartInFlight = false;
        if (result.busy) {
          helperRestartAttempts = juce::jmax(0, helperRestartAttempts - 1);
          const auto text = result.message.isNotEmpty()
                                ? result.message
                                : juce::String("Pelmo is finishing a task and will restart when it is done.");
          if (!(helperMismatchNotified && flashLabel.getText() == text)) {
            setFlashMessage(text, juce::Colour(0xffdba34a), false, {});
          }
          helperMismatchNotified = true;
          return;
        }
        if (helperMismatchNotified) {
          helperMismatchNotified = false;
          setFlashMessage("Reconnecting Pelmo helper...", juce::Colour(0xffdba34a), false, {});
        }
        updateHelperStatus(result);
      });
}

void CorvalenAudioProcessorEditor::requestStatus() {
  if (statusRequestInFlight) return;
  const auto folder = audioProcessor.projectFolder.trim();
  if (folder.isEmpty()) return;
  statusRequestInFlight = true;
  runPoll(
      "status:" + folder, 2800, [folder] { return CorvalenHelperClient::getStatus(folder); },
      [this, folder](const CorvalenHelperResult& result) {
        if (!sameFolder(audioProcessor.projectFolder, folder)) {
          statusRequestInFlight = false;
          if (hasProjectFolder) requestStatus();
          return;
        }
        statusRequestInFlight = false;
        applyStatusResult(result);
      });
}

void CorvalenAudioProcessorEditor::applyStatusResult(const CorvalenHelperResult& result) {
  if (result.ok) {
    if (result.sourceDaw.trim().isNotEmpty()) audioProcessor.rememberProjectDAW(result.sourceDaw);
    updateProjectChrome();
    statusRows = corvalenChangeRows(result.semanticChanges, result.semanticChangeDetails, result.fileChanges, {});
    statusLoaded = true;
    projectHasChanges = !statusRows.empty();
    statusSubtitle = result.shortLatestId.isEmpty() ? juce::String("no snapshots yet") : "since " + result.shortLatestId;
    statusEmptyMessage = "No saved project changes yet.\nSave in Ableton to refresh this list.";
    if (viewMode == status) configureStatusList(statusEmptyMessage, statusRows);
    updateSaveButton();
    updateSyncButton();
    updatePullButton();
    return;
  }
  if (statusLoaded) {
    if (viewMode == status) {
      statusEmptyMessage = "Could not refresh status.\nShowing last loaded status.";
      configureStatusList(statusEmptyMessage, statusRows);
    }
  } else {
    projectHasChanges = false;
    statusRows.clear();
    statusSubtitle = "since last snapshot";
    statusEmptyMessage = "No saved project changes yet.\nSave in Ableton to refresh this list.";
    if (viewMode == status) {
      statusList->setRows({});
      statusList->setEmptyMessage(result.message.isEmpty() ? juce::String("Could not load status.")
                                                           : "Could not load status.\n" + result.message.substring(0, 120));
    }
  }
  updateSaveButton();
  updatePullButton();
}

void CorvalenAudioProcessorEditor::ensureHistoryContext() {
  const auto folder = audioProcessor.projectFolder.trim();
  if (sameFolder(historyProjectRoot, folder) && historyGeneration == projectGeneration) return;
  historyProjectRoot = folder;
  historyGeneration = projectGeneration;
  historyEntries.clear();
  historyLoaded = false;
  historyLoadFailed = false;
  showingCheckpointChanges = false;
  selectedCheckpointId = {};
  checkpointChangesId = {};
  ++checkpointChangesGeneration;
}

void CorvalenAudioProcessorEditor::requestHistory() {
  ensureHistoryContext();
  if (historyRequestInFlight) return;
  const auto folder = audioProcessor.projectFolder.trim();
  if (folder.isEmpty()) return;
  historyLoadFailed = false;
  historyRequestInFlight = true;
  if (viewMode == history && !historyLoaded && !showingCheckpointChanges) showHistoryTable();
  runAsync([folder] { return CorvalenHelperClient::getHistory(folder, true, {}); },
           [this](const CorvalenHelperResult& result) { applyHistoryResult(result); });
}

void CorvalenAudioProcessorEditor::applyHistoryResult(const CorvalenHelperResult& result) {
  historyRequestInFlight = false;
  if (resultIsForAnotherProject(result)) {
    if (helperOnline && hasProjectFolder && viewMode == history) requestHistory();
    return;
  }
  ensureHistoryContext();
  if (!result.ok) {
    historyLoaded = false;
    historyLoadFailed = true;
    historyEntries.clear();
    showingCheckpointChanges = false;
    selectedCheckpointId = {};
    if (viewMode == history) {
      statusList->clearSelection();
      showHistoryTable();
      statusList->setEmptyMessage("Could not load history.");
    }
    updateRestoreButton();
    return;
  }
  auto entries = result.checkpoints;
  for (auto& entry : entries) {
    if (entry.changesLoaded) continue;
    if (const auto* loaded = findCheckpointByID(entry.id); loaded != nullptr && loaded->changesLoaded) {
      entry.fileChanges = loaded->fileChanges;
      entry.semanticChanges = loaded->semanticChanges;
      entry.semanticChangeDetails = loaded->semanticChangeDetails;
      entry.parseErrors = loaded->parseErrors;
      entry.changesLoaded = true;
    }
  }
  historyEntries = entries;
  historyLoaded = true;
  historyLoadFailed = false;
  if (viewMode == history) {
    if (showingCheckpointChanges && selectedCheckpointId.isNotEmpty()) {
      showCheckpointChanges(selectedCheckpointId);
    } else {
      showHistoryTable();
    }
  }
}

void CorvalenAudioProcessorEditor::requestCheckpointChanges(const juce::String& checkpointId) {
  const auto folder = audioProcessor.projectFolder.trim();
  const auto generation = ++checkpointChangesGeneration;
  checkpointChangesId = checkpointId;
  runAsync([folder, checkpointId] { return CorvalenHelperClient::getHistory(folder, false, checkpointId); },
           [this, checkpointId, generation](const CorvalenHelperResult& result) {
             applyCheckpointChanges(result, checkpointId, generation);
           });
}

void CorvalenAudioProcessorEditor::applyCheckpointChanges(const CorvalenHelperResult& result,
                                                          const juce::String& checkpointId, int64_t generation) {
  if (generation != checkpointChangesGeneration) return;
  checkpointChangesId = {};
  if (resultIsForAnotherProject(result)) return;
  bool filled = false;
  if (result.ok) {
    for (const auto& loaded : result.checkpoints) {
      if (loaded.id != checkpointId) continue;
      for (auto& entry : historyEntries) {
        if (entry.id != checkpointId) continue;
        entry.fileChanges = loaded.fileChanges;
        entry.semanticChanges = loaded.semanticChanges;
        entry.semanticChangeDetails = loaded.semanticChangeDetails;
        entry.parseErrors = loaded.parseErrors;
        entry.changesLoaded = true;
        filled = true;
      }
    }
  }
  if (viewMode != history || !showingCheckpointChanges || selectedCheckpointId != checkpointId) return;
  if (filled) {
    showCheckpointChanges(checkpointId);
  } else {
    statusList->setEmptyMessage("Could not load snapshot details.\nGo back and select the snapshot to retry.");
  }
}

void CorvalenAudioProcessorEditor::requestIdeas() {
  if (ideasRequestInFlight) return;
  const auto folder = audioProcessor.projectFolder.trim();
  if (folder.isEmpty()) return;
  ideasRequestInFlight = true;
  runAsync([folder] { return CorvalenHelperClient::getIdeas(folder); },
           [this](const CorvalenHelperResult& result) { applyIdeasResult(result); });
}

void CorvalenAudioProcessorEditor::applyIdeasResult(const CorvalenHelperResult& result) {
  ideasRequestInFlight = false;
  if (resultIsForAnotherProject(result)) return;
  if (result.ok) ideas = result.ideas;
  updateIdeaSelector();
  updateSyncButton();
}

void CorvalenAudioProcessorEditor::requestCloudStatus(bool allowCached) {
  const auto folder = audioProcessor.projectFolder.trim();
  if (cloudStatusInFlight || cloudProjectRequestInFlight || !helperOnline || !hasProjectFolder ||
      accountState != AccountState::connected || folder.isEmpty()) {
    return;
  }
  cloudStatusInFlight = true;
  const int maxAgeMs = !allowCached ? 0 : ((cloudSyncInProgress || cloudPullInProgress) ? 250 : 2800);
  runPoll(
      "cloud:" + folder + ":" + accountUsername, maxAgeMs, [folder] { return corvalenRequestCloudStatus(folder); },
      [this](const CorvalenHelperResult& result) {
        cloudStatusInFlight = false;
        if (resultIsForAnotherProject(result)) return;
        applyCloudResult(result, CloudResultOrigin::statusPoll, false);
      });
}

void CorvalenAudioProcessorEditor::requestUpdateStatus() {
  if (updateStatusInFlight || updateInstallInFlight || updateRestartRequired) return;
  updateStatusInFlight = true;
  updateCheckTicks = 0;
  runAsync([] { return corvalenRequestUpdateStatus(corvalenPluginVersion); },
           [this](const CorvalenHelperResult& result) {
             updateStatusInFlight = false;
             if (updateRestartRequired) return;
             updateAvailable = result.ok && result.updateAvailable;
             latestVersion = result.latestVersion;
             updateDownloadUrl = result.downloadUrl;
             updateUpdateButton();
           });
}

void CorvalenAudioProcessorEditor::applyAccountResult(const CorvalenHelperResult& result) {
  accountStateName = result.accountStateName;
  accountState = result.accountState;
  accountDisplayName = result.displayName;
  accountUsername = result.username;
  accountEmail = result.primaryEmail;
  accountAvatarUrl = result.avatarUrl;
  if (auto cache = accountSession->avatarCache()) {
    cache->select(accountAvatarUrl);
    accountAvatar = cache->image();
  }
  accountMessage = result.accountMessage;
  accountLoginId = result.loginId;
  accountBrowserUrl = result.browserUrl;
  accountStateConfirmed = accountState != AccountState::checking && accountState != AccountState::remembered;
  accountSignInPending = accountState == AccountState::connecting;
  updateConnectionPill();
  updateRemoteLabel();
  updateSyncButton();
  updatePullButton();
  requestCloudStatus(true);
  requestAccountAvatar();
}

void CorvalenAudioProcessorEditor::requestAccountAvatar() {
  auto cache = accountSession->avatarCache();
  const auto url = accountAvatarUrl.trim();
  if (cache == nullptr || url.isEmpty()) return;
  juce::Component::SafePointer<CorvalenAudioProcessorEditor> editor(this);
  cache->request(url, [url] { return loadAccountAvatar(url); }, [editor, url](juce::Image picture) {
    auto* self = editor.getComponent();
    if (self == nullptr || self->accountAvatarUrl.trim() != url) return;
    self->accountAvatar = picture;
    self->updateConnectionPill();
    self->publishWebState();
  });
}

void CorvalenAudioProcessorEditor::useProjectFolder(const juce::String& folder, ProjectFolderTrust trust) {
  audioProcessor.setProjectFolder(folder.trim());
  projectFolderTrust = trust;
  hasProjectFolder = folder.trim().isNotEmpty();
  projectNoticeMessage = {};
  restoreSavedCloudConnection();
  statusLoaded = false;
  projectHasChanges = false;
  statusRows.clear();
  statusSubtitle = "since last snapshot";
  ideas.clear();
  if (viewMode == status) {
    configureStatusList(hasProjectFolder ? juce::String("Checking project status...")
                                         : juce::String("Save this Ableton project first."),
                        {});
  } else {
    showHistoryTable();
  }
  updateProjectChrome();
  updateProjectNotice();
  updateIdeaSelector();
  updateSaveButton();
  updateRestoreButton();
  updateHistoryButton();
  updateRemoteLabel();
  updateSyncButton();
  if (helperOnline && hasProjectFolder) {
    requestIdeas();
    requestCloudStatus(false);
    requestStatus();
    requestHistory();
    workflows->claimPendingCloudProjectForFolder(*this);
  }
}

void CorvalenAudioProcessorEditor::switchView(ViewMode mode) {
  viewMode = mode;
  updateHistoryButton();
  statusPollTicks = 0;
  if (mode == history) {
    statusList->clearSelection();
    showHistoryTable();
    if (helperOnline && hasProjectFolder) requestHistory();
  } else {
    showingCheckpointChanges = false;
    if (statusLoaded) {
      configureStatusList(statusEmptyMessage, statusRows);
    } else {
      configureStatusList(hasProjectFolder ? juce::String("Checking project status...")
                                           : juce::String("Save this Ableton project first."),
                          {});
    }
    statusList->clearSelection();
    if (helperOnline && hasProjectFolder) requestStatus();
  }
  selectedCheckpointId = {};
  updateRestoreButton();
}

void CorvalenAudioProcessorEditor::handleIdeaSelection() { workflows->handleIdeaSelection(*this); }
void CorvalenAudioProcessorEditor::showConnectionInfo() { workflows->showConnectionInfo(*this); }
void CorvalenAudioProcessorEditor::showRemoteProjectMenu() { workflows->showRemoteProjectMenu(*this); }
void CorvalenAudioProcessorEditor::showCloudProjectOptions() { workflows->showCloudProjectOptions(*this); }
void CorvalenAudioProcessorEditor::showCloudSyncMenu() { workflows->showCloudSyncMenu(*this); }
void CorvalenAudioProcessorEditor::startCloudPull() { workflows->startCloudPull(*this); }
void CorvalenAudioProcessorEditor::showCloudPullMenu() { workflows->showCloudPullMenu(*this); }
void CorvalenAudioProcessorEditor::cancelCloudSync() { workflows->cancelCloudSync(*this); }
void CorvalenAudioProcessorEditor::requestProjectDetection() { workflows->requestProjectDetection(*this); }
