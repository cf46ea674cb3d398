// Switching the current idea from the idea selector: the pick is checked, current changes are
// saved first (after the user agrees, with the note typed in the window), then an idea of this
// folder is made current by the helper, while an idea that lives in another folder is offered
// for opening instead. A done switch starts a new project generation, so every older result and
// every open overlay of the previous idea is dropped.
#include "plugin/editor/PluginEditor.h"
#include "plugin/flows/FlowColours.h"
#include "plugin/flows/FlowRequests.h"
#include "plugin/helper/HelperClient.h"
#include "plugin/host/PluginProcessor.h"
#include "plugin/runtime/UserTextIsolation.h"

namespace {

constexpr int createIdeaEntry = 10000;

const CorvalenIdea* findIdea(const juce::Array<CorvalenIdea>& ideas, const juce::String& id) {
  for (const auto& idea : ideas) {
    if (idea.id == id) return &idea;
  }
  return nullptr;
}

}  // namespace

void CorvalenAudioProcessorEditor::ideaSelectionChanged() {
  const int entry = ideaSelector.getSelectedId();
  if (entry == 0) return;
  if (ideaActionInFlight || cloudProjectRequestInFlight || syncFlow.inProgress || pullFlow.inProgress) {
    resetIdeaSelectorToCurrent();
    return;
  }
  if (entry == createIdeaEntry) {
    resetIdeaSelectorToCurrent();
    promptCreateIdea();
    return;
  }
  if (entry >= 1 && entry <= ideas.size()) {
    beginSwitchToIdea(ideas.getReference(entry - 1).id);
    return;
  }
  resetIdeaSelectorToCurrent();
}

void CorvalenAudioProcessorEditor::resetIdeaSelectorToCurrent() {
  int entry = 0;
  for (int i = 0; i < ideas.size(); ++i) {
    if (ideas.getReference(i).current) {
      entry = i + 1;
      break;
    }
  }
  ideaSelector.setSelectedId(entry, juce::dontSendNotification);
}

void CorvalenAudioProcessorEditor::beginSwitchToIdea(const juce::String& ideaId) {
  const auto* target = findIdea(ideas, ideaId);
  if (target == nullptr || target->current) {
    resetIdeaSelectorToCurrent();
    return;
  }
  if (!helperOnline || !hasProjectFolder) {
    setFlashMessage("Save this Ableton project first.", corvalenFlash::grey, true, {});
    resetIdeaSelectorToCurrent();
    return;
  }
  pendingIdeaId = ideaId;
  ideaActionInFlight = true;
  updateSyncButton();
  setFlashMessage("Checking current changes...", corvalenFlash::amber, false, {});
  updateIdeaSelector();
  updateSaveButton();
  updateRestoreButton();
  const auto folder = audioProcessor.projectFolder.trim();
  runAsync([folder] { return CorvalenHelperClient::getStatus(folder); },
           [this](const CorvalenHelperResult& result) { handleStatusBeforeIdeaSwitch(result); });
}

void CorvalenAudioProcessorEditor::handleStatusBeforeIdeaSwitch(const CorvalenHelperResult& result) {
  if (!ideaActionInFlight || pendingIdeaId.isEmpty()) return;
  // The ideas picked from belong to a folder the window has left.
  if (resultIsForAnotherProject(result)) {
    setFlashMessage("Project changed. Switch cancelled.", corvalenFlash::amber, true, {});
    finishIdeaAction();
    return;
  }
  if (!result.ok) {
    setFlashMessage(result.message, corvalenFlash::red, false, "Could not check the current idea.");
    finishIdeaAction();
    return;
  }
  if (!statusHasChanges(result)) {
    continueSwitchToIdea();
    return;
  }
  if (snapshotNoteEditor.getText().trim().isEmpty()) {
    showWarning("Save a snapshot before switching",
                "There are current changes in this project. Add a snapshot note, save the snapshot, then switch ideas.");
    setFlashMessage("Add a snapshot note before switching.", corvalenFlash::amber, false, {});
    finishIdeaAction();
    return;
  }
  promptSaveBeforeIdeaSwitch();
}

void CorvalenAudioProcessorEditor::promptSaveBeforeIdeaSwitch() {
  juce::String label = "that idea";
  if (const auto* target = findIdea(ideas, pendingIdeaId)) {
    label = isolatedUserText(target->name.trim().isNotEmpty() ? target->name.trim() : target->id.trim());
  }
  pelmo::ConfirmDialogSpec spec;
  spec.title = "Save snapshot before switching";
  spec.message = "There are current changes in this project. Save a snapshot before opening " + label + ".";
  spec.cancelText = "Cancel";
  spec.confirmText = "Save snapshot";
  spec.icon = juce::MessageBoxIconType::WarningIcon;
  spec.confirmOnReturn = false;
  showConfirmDialog(ideaDialog, spec, [this](int result, const juce::String&) {
    if (result != 1) {
      setFlashMessage("Switch cancelled.", corvalenFlash::grey, true, {});
      finishIdeaAction();
      return;
    }
    saveFlow.saveThen([this] { continueSwitchToIdea(); }, "Add a snapshot note before switching.");
  });
}

void CorvalenAudioProcessorEditor::continueSwitchToIdea() {
  const auto* found = findIdea(ideas, pendingIdeaId);
  if (found == nullptr) {
    setFlashMessage("Idea not found.", corvalenFlash::red, false, "Could not find that idea.");
    finishIdeaAction();
    return;
  }
  const auto idea = *found;
  const auto folder = audioProcessor.projectFolder.trim();
  if (idea.projectRoot.isEmpty() || sameFolder(folder, idea.projectRoot)) {
    executeIdeaSwitch(idea);
    return;
  }
  // An idea of another folder is never switched in place: its own folder is opened instead.
  finishIdeaAction();
  promptOpenIdeaProject(idea);
}

void CorvalenAudioProcessorEditor::executeIdeaSwitch(const CorvalenIdea& target) {
  const auto folder = audioProcessor.projectFolder.trim();
  const auto ideaId = target.id;
  setFlashMessage("Switching idea...", corvalenFlash::amber, false, {});
  runAsync([folder, ideaId] { return corvalenRequestSwitchIdea(folder, ideaId); },
           [this](const CorvalenHelperResult& result) {
             if (!result.ok) {
               setFlashMessage(result.message, corvalenFlash::red, false, "Could not switch ideas.");
               finishIdeaAction();
               return;
             }
             // A switch done in a folder the window has left: its flags, generation and lists
             // belong to that folder.
             if (resultIsForAnotherProject(result)) {
               setFlashMessage(result.message, corvalenFlash::teal, true, {});
               finishIdeaAction();
               return;
             }
             for (auto& idea : ideas) idea.current = idea.id == result.idea.id;
             if (syncFlow.inProgress || pullFlow.inProgress) {
               syncFlow.abandon();
               pullFlow.abandon();
               ++cloudOperationGeneration;
               cloudStatusInFlight = false;
               cloudProgressPollActive = false;
               ++cloudProgressPollGeneration;
               resetCloudProgress();
             }
             ++projectGeneration;
             cloudStatusInFlight = false;
             ensureHistoryContext();
             if (viewMode == history) showHistoryTable();
             setFlashMessage(result.message, corvalenFlash::teal, true, {});
             requestIdeas();
             requestCloudStatus(false);
             if (viewMode == status) requestStatus();
             requestHistory();
             finishIdeaAction();
           });
}
