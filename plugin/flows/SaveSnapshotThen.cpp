// Saving the current changes before an idea action, with the note typed in the window; the
// action continues only after a successful save.
#include "plugin/editor/PluginEditor.h"
#include "plugin/flows/FlowColours.h"
#include "plugin/helper/HelperClient.h"
#include "plugin/host/PluginProcessor.h"

// Both early exits and both failure paths end the idea action through finishIdeaAction; on success
// the continuation takes over instead.
void CorvalenAudioProcessorEditor::saveSnapshotThen(std::function<void()> continuation,
                                                    const juce::String& missingInputMessage) {
  const auto folder = audioProcessor.projectFolder.trim();
  const auto note = snapshotNoteEditor.getText().trim();
  if (folder.isEmpty() || note.isEmpty()) {
    setFlashMessage(missingInputMessage, corvalenFlash::amber, false, {});
    finishIdeaAction();
    return;
  }
  snapshotInFlight = true;
  updateSyncButton();
  setFlashMessage("Saving snapshot...", corvalenFlash::amber, false, {});
  updateSaveButton();
  // Folder and note are captured by value, so the job works on the text as it stood at the click,
  // whatever is typed meanwhile.
  runAsync([folder, note] { return CorvalenHelperClient::saveCheckpoint(folder, note); },
           [this, continuation = std::move(continuation)](const CorvalenHelperResult& result) {
             snapshotInFlight = false;
             updateSyncButton();
             if (result.ok && !resultIsForAnotherProject(result)) {
               snapshotNoteEditor.setText({}, juce::dontSendNotification);
               // The note is cleared in the editor and in the processor's copy; clearing only one
               // would leave the saved note behind in the other.
               audioProcessor.pendingSnapshotNote = {};
               statusLoaded = true;
               projectHasChanges = false;
               statusRows.clear();
               requestCloudStatus(false);
               if (continuation) continuation();
               updateSaveButton();
               return;
             }
             // An ok result gets here only when it belongs to another project: its message is
             // shown as a success, but the continuation does not run and the typed note stays.
             if (result.ok) {
               setFlashMessage(result.message, corvalenFlash::teal, true, {});
             } else {
               setFlashMessage(result.message, corvalenFlash::red, false, "Could not save snapshot.");
             }
             finishIdeaAction();
             updateSaveButton();
           });
}
