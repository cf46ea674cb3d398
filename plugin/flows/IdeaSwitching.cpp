// Switching the current idea from the idea selector: the pick is checked, current changes are
// saved first (after the user agrees, with the note typed in the window), then an idea of this
// folder is made current by the helper, while an idea that lives in another folder is offered
// for opening instead. A done switch starts a new project generation (the window's part), so
// every older result and every open overlay of the previous idea is dropped.
#include "plugin/flows/FlowRequests.h"
#include "plugin/flows/DawTexts.h"
#include "plugin/flows/IdeaFlow.h"
#include "plugin/helper/HelperClient.h"
#include "plugin/runtime/SameFolder.h"
#include "plugin/runtime/UserTextIsolation.h"

std::optional<CorvalenIdea> CorvalenIdeaFlow::findIdea(const juce::String& id) const {
  for (const auto& idea : host.facts().ideas) {
    if (idea.id == id) return idea;
  }
  return std::nullopt;
}

void CorvalenIdeaFlow::pickIdea(const juce::String& ideaId) {
  if (running || host.facts().transferRunning) {
    host.flowStateChanged();
    return;
  }
  beginSwitch(ideaId);
}

void CorvalenIdeaFlow::beginSwitch(const juce::String& ideaId) {
  const auto target = findIdea(ideaId);
  if (!target || target->current) {
    host.flowStateChanged();
    return;
  }
  const auto facts = host.facts();
  if (!facts.helperOnline || !facts.hasProjectFolder) {
    host.flash(corvalenSaveProjectFirstText(facts.projectDAW), CorvalenSeverity::neutral, true, {});
    host.flowStateChanged();
    return;
  }
  pendingIdeaId = ideaId;
  start();
  host.flash("Checking current changes...", CorvalenSeverity::warning, false, {});
  const auto folder = host.projectFolder();
  host.runAsync([folder] { return CorvalenHelperClient::getStatus(folder); },
                [this](const CorvalenHelperResult& result) { statusBeforeSwitch(result); });
}

void CorvalenIdeaFlow::statusBeforeSwitch(const CorvalenHelperResult& result) {
  if (!running || pendingIdeaId.isEmpty()) return;
  // The ideas picked from belong to a folder the window has left.
  if (host.resultIsForAnotherProject(result)) {
    host.flash("Project changed. Switch cancelled.", CorvalenSeverity::warning, true, {});
    end();
    return;
  }
  if (!result.ok) {
    host.flash(result.message, CorvalenSeverity::error, false, "Could not check the current idea.");
    end();
    return;
  }
  if (!statusHasChanges(result)) {
    continueSwitch();
    return;
  }
  if (host.facts().note.trim().isEmpty()) {
    warn("Save a snapshot before switching",
         "There are current changes in this project. Add a snapshot note, save the snapshot, then switch ideas.");
    host.flash("Add a snapshot note before switching.", CorvalenSeverity::warning, false, {});
    end();
    return;
  }
  promptSaveBeforeSwitch();
}

void CorvalenIdeaFlow::promptSaveBeforeSwitch() {
  juce::String label = "that idea";
  if (const auto target = findIdea(pendingIdeaId)) {
    label = isolatedUserText(target->name.trim().isNotEmpty() ? target->name.trim() : target->id.trim());
  }
  pelmo::ConfirmDialogSpec spec;
  spec.title = "Save snapshot before switching";
  spec.message = "There are current changes in this project. Save a snapshot before opening " + label + ".";
  spec.cancelText = "Cancel";
  spec.confirmText = "Save snapshot";
  spec.icon = juce::MessageBoxIconType::WarningIcon;
  spec.confirmOnReturn = false;
  host.askDialog(CorvalenPromptSlot::idea, spec, [this](int result, const juce::String&) {
    if (result != 1) {
      host.flash("Switch cancelled.", CorvalenSeverity::neutral, true, {});
      end();
      return;
    }
    saveFlow.saveThen([this] { continueSwitch(); }, [this] { end(); }, "Add a snapshot note before switching.");
  });
}

void CorvalenIdeaFlow::continueSwitch() {
  const auto found = findIdea(pendingIdeaId);
  if (!found) {
    host.flash("Idea not found.", CorvalenSeverity::error, false, "Could not find that idea.");
    end();
    return;
  }
  const auto idea = *found;
  if (idea.projectRoot.isEmpty() || pelmo::sameFolder(host.projectFolder(), idea.projectRoot)) {
    executeSwitch(idea);
    return;
  }
  // An idea of another folder is never switched in place: its own folder is opened instead.
  end();
  offerOpening(idea);
}

void CorvalenIdeaFlow::executeSwitch(const CorvalenIdea& target) {
  const auto folder = host.projectFolder();
  const auto ideaId = target.id;
  host.flash("Switching idea...", CorvalenSeverity::warning, false, {});
  host.runAsync([folder, ideaId] { return corvalenRequestSwitchIdea(folder, ideaId); },
                [this](const CorvalenHelperResult& result) {
                  if (!result.ok) {
                    host.flash(result.message, CorvalenSeverity::error, false, "Could not switch ideas.");
                    end();
                    return;
                  }
                  // A switch done in a folder the window has left: its flags, generation and lists
                  // belong to that folder.
                  if (host.resultIsForAnotherProject(result)) {
                    host.flash(result.message, CorvalenSeverity::success, true, {});
                    end();
                    return;
                  }
                  host.ideaSwitched(result.idea.id);
                  host.flash(result.message, CorvalenSeverity::success, true, {});
                  host.refresh(corvalenPoll::ideas | corvalenPoll::cloudStatus |
                               (host.facts().historyShown ? 0 : corvalenPoll::status) | corvalenPoll::history);
                  end();
                });
}
