// Offering to open an idea that lives in a project folder of its own. The plug-in closes and
// opens nothing itself: the helper makes the idea current in its folder, points the folder's
// sets at it, leaves the open-project handoff for the reopened plug-in and opens the set in
// Ableton Live. When that cannot happen, a box names the folder so the user can open it by hand.
#include "plugin/editor/PluginEditor.h"
#include "plugin/flows/FlowColours.h"
#include "plugin/helper/HelperClient.h"
#include "plugin/host/PluginProcessor.h"
#include "plugin/runtime/UserTextIsolation.h"

namespace {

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
  runAsync([current, target, id = idea.id] { return CorvalenHelperClient::openAbletonProject(current, target, id); },
           [this, label, idea](const CorvalenHelperResult& result) {
             if (!result.ok) {
               setFlashMessage(result.message, corvalenFlash::red, false, "Could not open the idea project.");
               showOpenIdeaProjectPrompt(idea);
               return;
             }
             setFlashMessage("Opening " + label + ".", corvalenFlash::teal, false, {});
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
