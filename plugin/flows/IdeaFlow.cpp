#include "plugin/flows/IdeaFlow.h"

#include "plugin/flows/DawTexts.h"
#include "plugin/flows/FlowRequests.h"
#include "plugin/helper/HelperClient.h"
#include "plugin/host/OpenProjectHandoff.h"
#include "plugin/runtime/SameFolder.h"
#include "plugin/runtime/UserTextIsolation.h"

// Creating an alternate idea: the name prompt, a status read so that uncommitted work is saved
// first (with the note typed in the window), the helper's create request, and the offer to open
// the new idea's folder.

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

// Switching the current idea from the idea selector: the pick is checked, current changes are
// saved first (after the user agrees, with the note typed in the window), then an idea of this
// folder is made current by the helper, while an idea that lives in another folder is offered
// for opening instead. A done switch starts a new project generation (the window's part), so
// every older result and every open overlay of the previous idea is dropped.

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

// Offering to open an idea that lives in a project folder of its own. The plug-in closes and
// opens nothing itself: the helper makes the idea current in its folder, points the folder's
// sets at it, leaves the open-project handoff for the reopened plug-in and opens the set in
// Ableton Live. When that cannot happen, a box names the folder so the user can open it by hand.
// The helper answers before the set opens and cannot tell whether it did: the flow learns it
// from the handoff (taken by the new set's window in this process, or withdrawn when the open
// could not start) and says so, or says that it cannot confirm it and withdraws the handoff.

namespace {

// How long the flow waits for the idea's set to open (the helper's own deadline for the
// handoff), and how often it looks at the handoff meanwhile.
constexpr int64_t openConfirmWaitMs = corvalenUnconfirmedHandoffMaxAgeMs;
constexpr int openCheckMs = 500;

juce::String ideaLabel(const CorvalenIdea& idea) {
  return isolatedUserText(idea.name.trim().isNotEmpty() ? idea.name.trim() : idea.id.trim());
}

}  // namespace

void CorvalenIdeaFlow::offerOpening(const CorvalenIdea& idea) {
  if (idea.projectRoot.trim().isEmpty()) return;
  pelmo::ConfirmDialogSpec spec;
  spec.title = "Open idea";
  spec.message = "Close this project and open \"" + ideaLabel(idea) + "\"?";
  spec.cancelText = "Stay here";
  spec.confirmText = "Open idea";
  spec.icon = juce::MessageBoxIconType::QuestionIcon;
  spec.confirmOnReturn = true;
  host.askDialog(CorvalenPromptSlot::idea, spec, [this, idea](int result, const juce::String&) {
    if (result != 1) {
      host.flash("Stayed in current project.", CorvalenSeverity::neutral, true, {});
      return;
    }
    open(idea);
  });
}

void CorvalenIdeaFlow::open(const CorvalenIdea& idea) {
  const auto target = idea.projectRoot.trim();
  if (target.isEmpty()) return;
  const auto current = host.projectFolder();
  const auto label = ideaLabel(idea);
  host.flash("Opening " + label + "...", CorvalenSeverity::warning, false, {});
  host.runAsync([current, target, id = idea.id, instance = opening.instance] {
                  return CorvalenHelperClient::openAbletonProject(current, target, id, instance);
                },
                [this, label, idea](const CorvalenHelperResult& result) {
                  if (!result.ok) {
                    host.flash(result.message, CorvalenSeverity::error, false, "Could not open the idea project.");
                    nameIdeaFolder(idea);
                    return;
                  }
                  host.flash("Opening " + label + ".", CorvalenSeverity::success, false, {});
                  // The handoff the helper has just written for this request. The helper ends it
                  // at its deadline, counted from when it wrote it; the window withdraws it at the
                  // same wait from the answer, in case the helper ended before its deadline.
                  const auto now = opening.clock.nowMs();
                  const auto written = readOpenProjectHandoff(opening.handoffFile, now);
                  const auto createdAt = written.pluginInstance == opening.instance ? written.createdAt : juce::String();
                  withdrawOpenProjectHandoffAt(opening.scheduler, now, now + openConfirmWaitMs, opening.handoffFile,
                                               opening.instance, createdAt);
                  followOpening(idea, host.facts().flashRevision, now + openConfirmWaitMs, createdAt);
                });
}

// Until the open is settled: the handoff (written at `handoffWritten`, once seen) taken by a
// window in this process means the set opened; withdrawn at the deadline (by the helper, or by
// the check `open` scheduled), nothing confirms the open; gone early otherwise, the open failed
// (the helper withdraws it then). Still there at the deadline, the flow withdraws it
// itself (a handoff it saw only later has no check of its own), should the helper have ended
// first: a set of the folder left, opened again later, would take it and move to the idea. The flow says so only while its
// "Opening" toast is still shown; it follows the handoff even when another flash replaced the
// toast, and stops when a later open of this instance replaced the handoff (that open follows its own).
void CorvalenIdeaFlow::followOpening(const CorvalenIdea& idea, uint64_t revision, int64_t deadlineMs,
                                     const juce::String& handoffWritten) {
  opening.scheduler.callAfterDelay(openCheckMs, [this, alive = std::weak_ptr<int>(lifetime), idea, revision,
                                                 deadlineMs, handoffWritten] {
    if (alive.expired()) return;
    const bool shown = host.facts().flashRevision == revision;
    const auto label = ideaLabel(idea);
    const auto now = opening.clock.nowMs();
    const auto handoff = readOpenProjectHandoff(opening.handoffFile, now);
    if (handoff.pluginInstance != opening.instance) {
      if (!shown) return;
      if (corvalenHandoffTakenFor(opening.instance, handoffWritten)) {
        host.flash("Opened " + label + ".", CorvalenSeverity::success, true, {});
      } else if (corvalenHandoffWithdrawnFor(opening.instance, handoffWritten) ||
                 now >= deadlineMs - openConfirmWaitMs / 2) {
        // Gone late in the wait: the helper ended it at its own deadline, counted from when it
        // wrote it (an open that could not start is withdrawn within a second of the answer).
        host.flash("Could not confirm that " + label + " opened.", CorvalenSeverity::warning, true, {});
        nameIdeaFolder(idea);
      } else {
        host.flash("Could not open " + label + ".", CorvalenSeverity::error, true, "Could not open the idea project.");
        nameIdeaFolder(idea);
      }
      return;
    }
    if (handoffWritten.isNotEmpty() && handoff.createdAt != handoffWritten) return;
    if (now >= deadlineMs) {
      withdrawOpenProjectHandoff(opening.handoffFile, now, opening.instance, handoff.createdAt);
      if (!shown) return;
      host.flash("Could not confirm that " + label + " opened.", CorvalenSeverity::warning, true, {});
      nameIdeaFolder(idea);
      return;
    }
    followOpening(idea, revision, deadlineMs, handoff.createdAt);
  });
}

void CorvalenIdeaFlow::nameIdeaFolder(const CorvalenIdea& idea) {
  const auto target = idea.projectRoot.trim();
  if (target.isEmpty()) return;
  host.askDialog(juce::MessageBoxOptions()
                     .withIconType(juce::MessageBoxIconType::InfoIcon)
                     .withTitle("Open idea project")
                     .withMessage(ideaLabel(idea) + " lives in a separate project folder:\n\n" + isolatedUserText(target) +
                                  "\n\nOpen the project in that folder to keep working on this idea.")
                     .withButton("OK"),
                 nullptr);
}
