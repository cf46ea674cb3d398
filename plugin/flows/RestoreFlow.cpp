// Restoring the snapshot selected in History into a folder the user chose, as a new project
// folder. The plug-in keeps working in its own project: nothing of the editor's project state
// changes, and the outcome is shown whichever project is open when it arrives.
#include "plugin/editor/PluginEditor.h"
#include "plugin/flows/FlowColours.h"
#include "plugin/flows/FlowRequests.h"
#include "plugin/host/PluginProcessor.h"
#include "plugin/runtime/UserTextIsolation.h"

void CorvalenAudioProcessorEditor::handleRestoreDestination(const juce::String& checkpointId, const juce::String& folder,
                                                            int64_t generation, const juce::File& destination) {
  const auto path = destination == juce::File() ? juce::String() : destination.getFullPathName();
  // A restore is asked for the project the chooser was opened in, and only that one.
  if (!sameFolder(folder, audioProcessor.projectFolder) || generation != projectGeneration) {
    setFlashMessage("Project changed. Restore cancelled.", corvalenFlash::amber, true, {});
  } else if (findCheckpointByID(checkpointId) == nullptr) {
    setFlashMessage("Snapshot is no longer available. Restore cancelled.", corvalenFlash::amber, true, {});
  } else if (path.isNotEmpty()) {
    executeRestore(checkpointId, path);
  }
}

void CorvalenAudioProcessorEditor::executeRestore(const juce::String& checkpointId, const juce::String& destination) {
  restoreInFlight = true;
  setFlashMessage("Restoring snapshot...", corvalenFlash::amber, false, {});
  updateRestoreButton();
  const auto folder = audioProcessor.projectFolder.trim();
  runAsync([folder, checkpointId, destination] { return corvalenRequestRestore(folder, checkpointId, destination); },
           [this, destination](const CorvalenHelperResult& result) {
             restoreInFlight = false;
             if (result.ok) {
               // The producer learns where the new project folder is.
               const auto restored = result.message.isNotEmpty() ? result.message : juce::String("Restored the snapshot");
               setFlashMessage(restored + " into " + isolatedUserText(destination), corvalenFlash::teal, true, {});
             } else {
               setFlashMessage(result.message, corvalenFlash::red, true, "Could not restore snapshot.");
             }
             updateRestoreButton();
           });
}
