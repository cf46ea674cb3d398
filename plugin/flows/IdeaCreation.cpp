// Creating an alternate idea: the name prompt, a status read so that uncommitted work is saved
// first (with the note typed in the window), the helper's create request, and the offer to open
// the new idea's folder. The idea-action state (`ideaActionInFlight`, `pendingIdeaName`,
// `pendingIdeaId`) keeps one idea action running at a time; every way out of a creation ends in
// `finishIdeaAction`, so that state never outlives it.
#include "plugin/editor/PluginEditor.h"
#include "plugin/flows/FlowColours.h"
#include "plugin/flows/FlowRequests.h"
#include "plugin/helper/HelperClient.h"
#include "plugin/host/PluginProcessor.h"
#include "plugin/runtime/UserTextIsolation.h"

namespace {

const char* const noteNeededMessage = "Add a snapshot note before creating an idea.";

pelmo::ConfirmDialogSpec createIdeaPrompt() {
  pelmo::ConfirmDialogSpec spec;
  spec.title = "Create alternate idea";
  spec.message = "Pelmo will create a separate project folder for this idea.";
  spec.cancelText = "Cancel";
  spec.confirmText = "Create";
  spec.icon = juce::MessageBoxIconType::QuestionIcon;
  spec.confirmOnReturn = true;
  spec.fieldName = "ideaName";
  spec.fieldLabel = "Idea name";
  return spec;
}

}  // namespace

void CorvalenAudioProcessorEditor::promptCreateIdea() {
  if (!helperOnline || !hasProjectFolder) {
    setFlashMessage("Save this Ableton project first.", corvalenFlash::grey, true, {});
    resetIdeaSelectorToCurrent();
    return;
  }
  ideaActionInFlight = true;
  updateSyncButton();
  updateIdeaSelector();
  updateSaveButton();
  showConfirmDialog(ideaDialog, createIdeaPrompt(), [this](int result, const juce::String& name) {
    if (result != 1) {
      setFlashMessage("Idea creation cancelled.", corvalenFlash::grey, true, {});
      finishIdeaAction();
      return;
    }
    if (name.trim().isEmpty()) {
      setFlashMessage("Idea name is required.", corvalenFlash::amber, false, {});
      finishIdeaAction();
      return;
    }
    pendingIdeaName = name.trim();
    beginCreateIdea(pendingIdeaName);
  });
}

void CorvalenAudioProcessorEditor::beginCreateIdea(const juce::String&) {
  const auto folder = audioProcessor.projectFolder.trim();
  setFlashMessage("Checking current changes...", corvalenFlash::amber, false, {});
  runAsync([folder] { return CorvalenHelperClient::getStatus(folder); },
           [this](const CorvalenHelperResult& result) { handleStatusBeforeIdeaCreate(result); });
}

void CorvalenAudioProcessorEditor::handleStatusBeforeIdeaCreate(const CorvalenHelperResult& result) {
  if (!ideaActionInFlight || pendingIdeaName.isEmpty()) return;
  // The status of a folder the window has left says nothing about what the new idea would leave
  // behind in the folder shown now.
  if (resultIsForAnotherProject(result)) {
    setFlashMessage("Project changed. Idea creation cancelled.", corvalenFlash::amber, true, {});
    finishIdeaAction();
    return;
  }
  if (!result.ok) {
    setFlashMessage(result.message, corvalenFlash::red, false, "Could not check project changes.");
    finishIdeaAction();
    return;
  }
  const bool hasSnapshot = result.latestId.isNotEmpty();
  // Without any snapshot the new idea would have no starting point, changes or not.
  if (hasSnapshot && !statusHasChanges(result)) {
    executeCreateIdea();
    return;
  }
  if (snapshotNoteEditor.getText().trim().isEmpty()) {
    showWarning("Add a snapshot note",
                hasSnapshot ? "Current changes need a snapshot so the new idea starts from them. Add a note, then "
                              "create the idea again."
                            : "Create an initial snapshot so the new idea has a starting point.");
    setFlashMessage(noteNeededMessage, corvalenFlash::amber, false, {});
    finishIdeaAction();
    return;
  }
  saveFlow.saveThen([this] { executeCreateIdea(); }, noteNeededMessage);
}

void CorvalenAudioProcessorEditor::executeCreateIdea() {
  const auto folder = audioProcessor.projectFolder.trim();
  const auto name = pendingIdeaName;
  if (folder.isEmpty() || name.isEmpty()) {
    setFlashMessage("Idea name is required.", corvalenFlash::amber, false, {});
    finishIdeaAction();
    return;
  }
  setFlashMessage("Creating idea...", corvalenFlash::amber, false, {});
  runAsync([folder, name] { return corvalenRequestCreateIdea(folder, name); },
           [this](const CorvalenHelperResult& result) {
             if (!result.ok) {
               setFlashMessage(result.message, corvalenFlash::red, false, "Could not create an idea.");
               finishIdeaAction();
               return;
             }
             auto idea = result.idea;
             if (idea.projectRoot.isEmpty()) idea.projectRoot = result.projectRoot;
             const auto label = idea.name.trim().isNotEmpty() ? idea.name.trim() : idea.id.trim();
             setFlashMessage("Created " + isolatedUserText(label) + ".", corvalenFlash::teal, true, {});
             // The idea list and the open offer belong to the folder the idea was made in: a
             // window that has moved to another project only hears the outcome.
             const bool anotherProject = resultIsForAnotherProject(result);
             if (!anotherProject) requestIdeas();
             finishIdeaAction();
             if (!anotherProject) promptOpenIdeaProject(idea);
           });
}

void CorvalenAudioProcessorEditor::finishIdeaAction() {
  pendingIdeaId = {};
  pendingIdeaName = {};
  ideaActionInFlight = false;
  updateSyncButton();
  updateIdeaSelector();
  updateSaveButton();
  updateRestoreButton();
  // A tick may have disabled History while the idea action ran.
  updateHistoryButton();
}
