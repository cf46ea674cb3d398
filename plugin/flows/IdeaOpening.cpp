// Offering to open an idea that lives in a project folder of its own. The plug-in closes and
// opens nothing itself: the helper makes the idea current in its folder, points the folder's
// sets at it, leaves the open-project handoff for the reopened plug-in and opens the set in
// Ableton Live. When that cannot happen, a box names the folder so the user can open it by hand.
// The helper answers before the set opens and cannot tell whether it did: the flow learns it
// from the handoff (taken by the new set's window in this process, or withdrawn when the open
// could not start) and says so, or says that it cannot confirm it and withdraws the handoff.
#include "plugin/flows/IdeaFlow.h"
#include "plugin/helper/HelperClient.h"
#include "plugin/host/OpenProjectHandoff.h"
#include "plugin/runtime/UserTextIsolation.h"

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
