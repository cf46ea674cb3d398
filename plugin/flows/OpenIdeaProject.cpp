// Offering to open an idea that lives in a project folder of its own. The plug-in closes and
// opens nothing itself: the helper makes the idea current in its folder, points the folder's
// sets at it, leaves the open-project handoff for the reopened plug-in and opens the set in
// Ableton Live. When that cannot happen, a box names the folder so the user can open it by hand.
// The helper answers before the set opens and cannot tell whether it did: the window learns it
// from the handoff (taken by the new set's window in this process, or withdrawn when the open
// could not start) and says so, or says that it cannot confirm it.
#include "plugin/editor/OpenProjectHandoff.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/flows/FlowColours.h"
#include "plugin/helper/HelperClient.h"
#include "plugin/host/PluginProcessor.h"
#include "plugin/runtime/UserTextIsolation.h"

namespace {

// How long the window waits for the idea's set to open after the helper's answer, and how often
// it looks at the handoff meanwhile.
constexpr int64_t openConfirmWaitMs = 15000;
constexpr int openCheckMs = 500;

juce::String ideaLabel(const CorvalenIdea& idea) {
  return isolatedUserText(idea.name.trim().isNotEmpty() ? idea.name.trim() : idea.id.trim());
}

}  // namespace

void CorvalenAudioProcessorEditor::promptOpenIdeaProject(const CorvalenIdea& idea) {
  if (idea.projectRoot.trim().isEmpty()) return;
  pelmo::ConfirmDialogSpec spec;
  spec.title = "Open idea";
  spec.message = "Close this project and open \"" + ideaLabel(idea) + "\"?";
  spec.cancelText = "Stay here";
  spec.confirmText = "Open idea";
  spec.icon = juce::MessageBoxIconType::QuestionIcon;
  spec.confirmOnReturn = true;
  showConfirmDialog(ideaDialog, spec, [this, idea](int result, const juce::String&) {
    if (result != 1) {
      setFlashMessage("Stayed in current project.", corvalenFlash::grey, true, {});
      return;
    }
    openIdeaProject(idea);
  });
}

void CorvalenAudioProcessorEditor::openIdeaProject(const CorvalenIdea& idea) {
  const auto target = idea.projectRoot.trim();
  if (target.isEmpty()) return;
  const auto current = audioProcessor.projectFolder.trim();
  const auto label = ideaLabel(idea);
  setFlashMessage("Opening " + label + "...", corvalenFlash::amber, false, {});
  runAsync([current, target, id = idea.id, instance = audioProcessor.instanceId] {
             return CorvalenHelperClient::openAbletonProject(current, target, id, instance);
           },
           [this, label, idea](const CorvalenHelperResult& result) {
             if (!result.ok) {
               setFlashMessage(result.message, corvalenFlash::red, false, "Could not open the idea project.");
               showOpenIdeaProjectPrompt(idea);
               return;
             }
             setFlashMessage("Opening " + label + ".", corvalenFlash::teal, false, {});
             // The handoff the helper has just written for this request.
             const auto written = readOpenProjectHandoff(services.perUserFile("ableton-open-handoff.json"),
                                                         services.clock->nowMs());
             followIdeaProjectOpening(idea, flashRevision, services.clock->nowMs() + openConfirmWaitMs,
                                      written.pluginInstance == audioProcessor.instanceId ? written.createdAt : juce::String());
           });
}

// Until another flash replaces the "Opening" one: the handoff (written at `handoffWritten`, once
// seen) taken by a window in this process means the set opened; gone otherwise, the open failed
// (the helper withdraws it then); still there at the deadline, nothing confirms the open.
void CorvalenAudioProcessorEditor::followIdeaProjectOpening(const CorvalenIdea& idea, uint64_t revision,
                                                           int64_t deadlineMs, const juce::String& handoffWritten) {
  juce::Component::SafePointer<CorvalenAudioProcessorEditor> editor(this);
  services.scheduler->callAfterDelay(openCheckMs, [editor, idea, revision, deadlineMs, handoffWritten] {
    auto* self = editor.getComponent();
    if (self == nullptr || self->flashRevision != revision) return;
    const auto label = ideaLabel(idea);
    const auto instance = self->audioProcessor.instanceId;
    const auto now = self->services.clock->nowMs();
    const auto handoff = readOpenProjectHandoff(self->services.perUserFile("ableton-open-handoff.json"), now);
    if (handoff.pluginInstance != instance) {
      if (corvalenHandoffTakenFor(instance, handoffWritten)) {
        self->setFlashMessage("Opened " + label + ".", corvalenFlash::teal, true, {});
      } else {
        self->setFlashMessage("Could not open " + label + ".", corvalenFlash::red, true, "Could not open the idea project.");
        self->showOpenIdeaProjectPrompt(idea);
      }
      return;
    }
    if (now >= deadlineMs) {
      self->setFlashMessage("Could not confirm that " + label + " opened.", corvalenFlash::amber, true, {});
      self->showOpenIdeaProjectPrompt(idea);
      return;
    }
    self->followIdeaProjectOpening(idea, revision, deadlineMs, handoff.createdAt);
  });
}

void CorvalenAudioProcessorEditor::showOpenIdeaProjectPrompt(const CorvalenIdea& idea) {
  const auto target = idea.projectRoot.trim();
  if (target.isEmpty()) return;
  const auto options = juce::MessageBoxOptions()
                           .withIconType(juce::MessageBoxIconType::InfoIcon)
                           .withTitle("Open idea project")
                           .withMessage(ideaLabel(idea) + " lives in a separate project folder:\n\n" + isolatedUserText(target) +
                                        "\n\nOpen the project in that folder to keep working on this idea.")
                           .withButton("OK")
                           .withAssociatedComponent(this);
  showWebMessage(options, nullptr);
}
