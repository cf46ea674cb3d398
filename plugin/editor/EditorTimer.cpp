// The window's main loop: every 1500 ms the timer finishes a DAW restart, follows the shared save
// reminder preference, looks for the host's open project, polls the helper's health and the
// account, shows a delayed link flash, checks for updates every 240th tick, and polls the cloud
// and project state every second tick while the helper is online. It only starts requests and
// updates controls; the requests' results come back through their completions.
#include "plugin/account/AccountSession.h"
#include "plugin/flows/DawTexts.h"
#include "plugin/editor/EditorRequests.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/editor/PluginPreferences.h"
#include "plugin/editor/WindowPaintPacing.h"
#include "plugin/host/PluginProcessor.h"

void CorvalenAudioProcessorEditor::timerCallback() {
  // A tick may change what the window shows without publishing it; the 100 ms loop checks then.
  webPage.markChanged();
  corvalenPaceWindowPainting();
  if (dawRestart.pending() && dawRestart.reap()) {
    updateUpdateButton();
    publishWebState();
  }

  if (saveHintLabel.isVisible() && CorvalenPluginPreferences::saveReminderHidden()) {
    saveHintLabel.setVisible(false);
    hideSaveHintButton.setVisible(false);
    resized();
  }

  if (!hostProjectFound) followHostProject();

  requestHealth();
  accountSession->snapshot();

  if (syncFlow.projectLinkTicks >= 1) {
    --syncFlow.projectLinkTicks;
    if (syncFlow.projectLinkTicks == 0 && syncFlow.projectLink.isNotEmpty()) showDelayedProjectUrlFlash();
  }

  updateFlow.tick();

  if (helperOnline) {
    if (accountFlow.signInPending || syncFlow.inProgress || pullFlow.inProgress || accountPollTicks++ >= 1) {
      accountPollTicks = 0;
      accountSession->refresh(false);
      requestCloudStatus(true);
    }
    if (!helperOnline) return;
  }

  if (helperOnline && hasProjectFolder) {
    if (ideas.isEmpty()) requestIdeas();
    if (statusPollTicks++ >= 1) {
      statusPollTicks = 0;
      requestStatus();
      if (viewMode != status && !snapshotHistory.changesShown) requestHistory();
    }
  }
}

void CorvalenAudioProcessorEditor::followHostProject() {
  const auto path = detectHostProjectFolderPath(services.host->documents()).trim();
  if (path.isEmpty()) return;
  hostProjectFound = true;
  hostProjectFolder = path;
  if (sameFolder(audioProcessor.projectFolder, path)) {
    projectFolderTrust = confirmed;
    hasProjectFolder = true;
    projectNoticeMessage = {};
    updateProjectChrome();
    updateProjectNotice();
    updateSaveButton();
    return;
  }
  const bool wasUnverified = projectFolderTrust == unverified && audioProcessor.projectFolder.trim().isNotEmpty();
  useProjectFolder(path, confirmed);
  if (wasUnverified) {
    projectNoticeMessage = corvalenNotOpenInHostText(windowDAW());
    updateProjectNotice();
  }
}

void CorvalenAudioProcessorEditor::showDelayedProjectUrlFlash() {
  const auto url = syncFlow.projectLink.trim();
  syncFlow.projectLink = {};
  if (url.isNotEmpty()) flashLine.showProjectLink(url);
}
