// How the window shows the ideas poll's answer: the selector's ideas with the current one
// marked, a failure in the flash. The answer never moves the window to another folder.
#include "plugin/editor/PluginEditor.h"
#include "plugin/host/PluginProcessor.h"

void CorvalenAudioProcessorEditor::applyIdeasResult(const CorvalenHelperResult& result) {
  if (!result.ok) {
    ideas.clear();
    updateIdeaSelector();
    flashLine.show(result.message.substring(0, 80), CorvalenSeverity::warning, false, {});
    return;
  }
  // While an open's handoff is fresh the helper answers a window of the folder being left with
  // the ideas of the folder being opened. That window stays where it is: only the window of the
  // set being opened takes a handoff (when it is made), and the open may never happen. The list
  // is the same ideas; the current one is the idea whose folder this window shows.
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
