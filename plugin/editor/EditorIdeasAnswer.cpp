// How the window shows the ideas poll's answer: the selector's ideas with the current one
// marked, a failure in the flash; when the helper resolved another folder for the request (an
// idea's own folder), the window moves to that folder.
#include "plugin/editor/PluginEditor.h"
#include "plugin/flows/DawTexts.h"
#include "plugin/host/OpenProjectHandoff.h"
#include "plugin/host/PluginProcessor.h"

void CorvalenAudioProcessorEditor::applyIdeasResult(const CorvalenHelperResult& result) {
  if (!result.ok) {
    ideas.clear();
    updateIdeaSelector();
    setFlashMessage(result.message.substring(0, 80), CorvalenSeverity::warning, false, {});
    return;
  }
  const auto resolved = result.projectRoot.trim();
  // While the handoff of an open is fresh the helper answers for the folder being opened; the
  // window of the instance that asked for that open has not left its folder.
  const auto handoff = readOpenProjectHandoff(services.perUserFile("ableton-open-handoff.json"), services.clock->nowMs());
  const bool ownOpen = handoff.pluginInstance.isNotEmpty() && handoff.pluginInstance == audioProcessor.instanceId &&
                       sameFolder(handoff.targetProjectRoot, resolved);
  if (resolved.isNotEmpty() && !sameFolder(resolved, audioProcessor.projectFolder) && !ownOpen) {
    hiddenProjectNoticeFolder = {};
    if (projectFolderTrust == noProjectFolder) projectFolderTrust = unverified;
    hasProjectFolder = true;
    audioProcessor.setProjectFolder(resolved);
    restoreSavedCloudConnection();
    projectNoticeMessage = {};
    statusLoaded = false;
    projectHasChanges = false;
    statusRows.clear();
    statusSubtitle = "since last snapshot";
    statusEmptyMessage = corvalenCleanStatusText(windowDAW());
    updateProjectChrome();
    updateProjectNotice();
    // The cloud state is checked afresh for the new folder: the sync and pull controls (and the
    // remote label) must show that, or their menus look ready while a click does nothing.
    updateSyncButton();
  }
  ideas = result.ideas;
  markCurrentIdeaOfFolder();
  updateIdeaSelector();
}

// The selector shows as current the idea whose own folder the window shows, unless the current
// one is an alternate the helper knows without a folder.
void CorvalenAudioProcessorEditor::markCurrentIdeaOfFolder() {
  const auto folder = audioProcessor.projectFolder.trim();
  if (folder.isEmpty() || ideas.isEmpty()) return;
  int current = -1, match = -1;
  for (int i = 0; i < ideas.size(); ++i) {
    if (ideas.getReference(i).current) current = i;
    const auto root = ideas.getReference(i).projectRoot.trim();
    if (root.isNotEmpty() && sameFolder(root, folder)) match = i;
  }
  if (match < 0 || match == current) return;
  if (current >= 0 && ideas.getReference(current).projectRoot.trim().isEmpty() &&
      ideas.getReference(current).id != "main") {
    return;
  }
  for (int i = 0; i < ideas.size(); ++i) ideas.getReference(i).current = i == match;
}
