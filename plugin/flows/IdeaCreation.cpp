// Creating an alternate idea: the name prompt, a status read so that uncommitted work is saved
// first (with the note typed in the window), the helper's create request, and the offer to open
// the new idea's folder.
#include "plugin/flows/FlowRequests.h"
#include "plugin/flows/DawTexts.h"
#include "plugin/flows/IdeaFlow.h"
#include "plugin/helper/HelperClient.h"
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

void CorvalenIdeaFlow::pickCreate() {
  host.flowStateChanged();
  if (running || host.facts().transferRunning) return;
  promptCreate();
}

void CorvalenIdeaFlow::promptCreate() {
  const auto facts = host.facts();
  if (!facts.helperOnline || !facts.hasProjectFolder) {
    host.flash(corvalenSaveProjectFirstText(facts.projectDAW), CorvalenSeverity::neutral, true, {});
    host.flowStateChanged();
    return;
  }
  start();
  host.askDialog(CorvalenPromptSlot::idea, createIdeaPrompt(), [this](int result, const juce::String& name) {
    if (result != 1) {
      host.flash("Idea creation cancelled.", CorvalenSeverity::neutral, true, {});
      end();
      return;
    }
    if (name.trim().isEmpty()) {
      host.flash("Idea name is required.", CorvalenSeverity::warning, false, {});
      end();
      return;
    }
    pendingIdeaName = name.trim();
    beginCreate();
  });
}

void CorvalenIdeaFlow::beginCreate() {
  const auto folder = host.projectFolder();
  host.flash("Checking current changes...", CorvalenSeverity::warning, false, {});
  host.runAsync([folder] { return CorvalenHelperClient::getStatus(folder); },
                [this](const CorvalenHelperResult& result) { statusBeforeCreate(result); });
}

void CorvalenIdeaFlow::statusBeforeCreate(const CorvalenHelperResult& result) {
  if (!running || pendingIdeaName.isEmpty()) return;
  // The status of a folder the window has left says nothing about what the new idea would leave
  // behind in the folder shown now.
  if (host.resultIsForAnotherProject(result)) {
    host.flash("Project changed. Idea creation cancelled.", CorvalenSeverity::warning, true, {});
    end();
    return;
  }
  if (!result.ok) {
    host.flash(result.message, CorvalenSeverity::error, false, "Could not check project changes.");
    end();
    return;
  }
  const bool hasSnapshot = result.latestId.isNotEmpty();
  // Without any snapshot the new idea would have no starting point, changes or not.
  if (hasSnapshot && !statusHasChanges(result)) {
    executeCreate();
    return;
  }
  if (host.facts().note.trim().isEmpty()) {
    warn("Add a snapshot note",
         hasSnapshot ? "Current changes need a snapshot so the new idea starts from them. Add a note, then "
                       "create the idea again."
                     : "Create an initial snapshot so the new idea has a starting point.");
    host.flash(noteNeededMessage, CorvalenSeverity::warning, false, {});
    end();
    return;
  }
  saveFlow.saveThen([this] { executeCreate(); }, [this] { end(); }, noteNeededMessage);
}

void CorvalenIdeaFlow::executeCreate() {
  const auto folder = host.projectFolder();
  const auto name = pendingIdeaName;
  if (folder.isEmpty() || name.isEmpty()) {
    host.flash("Idea name is required.", CorvalenSeverity::warning, false, {});
    end();
    return;
  }
  host.flash("Creating idea...", CorvalenSeverity::warning, false, {});
  host.runAsync([folder, name] { return corvalenRequestCreateIdea(folder, name); },
                [this](const CorvalenHelperResult& result) {
                  if (!result.ok) {
                    host.flash(result.message, CorvalenSeverity::error, false, "Could not create an idea.");
                    end();
                    return;
                  }
                  auto idea = result.idea;
                  if (idea.projectRoot.isEmpty()) idea.projectRoot = result.projectRoot;
                  const auto label = idea.name.trim().isNotEmpty() ? idea.name.trim() : idea.id.trim();
                  host.flash("Created " + isolatedUserText(label) + ".", CorvalenSeverity::success, true, {});
                  // The idea list and the open offer belong to the folder the idea was made in: a
                  // window that has moved to another project only hears the outcome.
                  const bool anotherProject = host.resultIsForAnotherProject(result);
                  if (!anotherProject) host.refresh(corvalenPoll::ideas);
                  end();
                  if (!anotherProject) offerOpening(idea);
                });
}

void CorvalenIdeaFlow::start() {
  running = true;
  host.flowStateChanged();
}

void CorvalenIdeaFlow::end() {
  pendingIdeaId = {};
  pendingIdeaName = {};
  running = false;
  host.flowStateChanged();
}

void CorvalenIdeaFlow::warn(const juce::String& title, const juce::String& message) {
  host.askDialog(juce::MessageBoxOptions()
                     .withIconType(juce::MessageBoxIconType::WarningIcon)
                     .withTitle(title)
                     .withMessage(message)
                     .withButton("OK"),
                 nullptr);
}
