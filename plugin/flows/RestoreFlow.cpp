#include "plugin/flows/RestoreFlow.h"
#include "plugin/flows/DawTexts.h"

#include "plugin/flows/FlowRequests.h"
#include "plugin/runtime/SameFolder.h"
#include "plugin/runtime/UserTextIsolation.h"

namespace {

// juce::FileBrowserComponent's save mode with folders (0x0a), with an overwrite warning (0x8a)
// where the system's own panel asks it. JUCE's choosers elsewhere ask to overwrite any folder
// that exists, an empty one too, which a restore fills without harm; the helper refuses a folder
// that holds anything, and says so.
#if JUCE_MAC
constexpr int chooseDestinationFlags = juce::FileBrowserComponent::saveMode |
                                       juce::FileBrowserComponent::canSelectDirectories |
                                       juce::FileBrowserComponent::warnAboutOverwriting;
static_assert(chooseDestinationFlags == 0x8a);
#else
constexpr int chooseDestinationFlags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectDirectories;
static_assert(chooseDestinationFlags == 0x0a);
#endif

// A restore makes a new project folder, most often beside the project: the chooser starts in
// the project's parent folder, or in the home folder when that is gone.
juce::File chooserStart(const juce::String& projectFolder) {
  const auto parent = juce::File::isAbsolutePath(projectFolder) ? juce::File(projectFolder).getParentDirectory() : juce::File();
  if (parent != juce::File() && parent.isDirectory()) return parent;
  return juce::File::getSpecialLocation(juce::File::userHomeDirectory);
}

}  // namespace

void CorvalenRestoreFlow::click(HandOver handOver) {
  if (inFlight) return;
  const auto facts = host.facts();
  if (!facts.helperOnline || !facts.hasProjectFolder) {
    host.flash(corvalenSaveProjectFirstText(facts.projectDAW), CorvalenSeverity::neutral, true, {});
  } else if (!facts.historyShown) {
    history.open();
    host.flash("Pick a snapshot to restore.", CorvalenSeverity::neutral, true, {});
  } else if (facts.selectedSnapshot.isEmpty()) {
    host.flash("Select a snapshot first.", CorvalenSeverity::neutral, true, {});
  } else {
    Choice choice{facts.selectedSnapshot, host.projectFolder(), host.generation(), {}};
    host.chooseFolder(CorvalenChooserSlot::restore, "Choose where to restore the snapshot", chooserStart(choice.folder),
                      chooseDestinationFlags,
                      [choice, handOver = std::move(handOver)](const juce::File& destination) mutable {
                        choice.destination = destination;
                        if (handOver) handOver(choice);
                      });
  }
}

void CorvalenRestoreFlow::restore(const Choice& choice) {
  const auto path = choice.destination == juce::File() ? juce::String() : choice.destination.getFullPathName();
  // A restore is asked for the project the chooser was opened in, and only that one.
  if (!pelmo::sameFolder(choice.folder, host.projectFolder()) || choice.generation != host.generation()) {
    host.flash("Project changed. Restore cancelled.", CorvalenSeverity::warning, true, {});
  } else if (!history.holds(choice.checkpointId)) {
    host.flash("Snapshot is no longer available. Restore cancelled.", CorvalenSeverity::warning, true, {});
  } else if (path.isNotEmpty()) {
    run(choice.checkpointId, path);
  }
}

void CorvalenRestoreFlow::run(const juce::String& checkpointId, const juce::String& destination) {
  inFlight = true;
  host.flash("Restoring snapshot...", CorvalenSeverity::warning, false, {});
  host.flowStateChanged();
  const auto folder = host.projectFolder();
  host.runAsync([folder, checkpointId, destination] { return corvalenRequestRestore(folder, checkpointId, destination); },
                [this, destination](const CorvalenHelperResult& result) {
                  inFlight = false;
                  if (result.ok) {
                    // The producer learns where the new project folder is.
                    const auto restored =
                        result.message.isNotEmpty() ? result.message : juce::String("Restored the snapshot");
                    host.flash(restored + " into " + isolatedUserText(destination), CorvalenSeverity::success,
                               true, {});
                  } else {
                    host.flash(result.message, CorvalenSeverity::error, true, "Could not restore snapshot.");
                  }
                  host.flowStateChanged();
                });
}

CorvalenControlRule CorvalenRestoreFlow::control() const {
  const auto facts = host.facts();
  const bool selected = facts.selectedSnapshot.isNotEmpty();
  CorvalenControlRule rule;
  rule.enabled = facts.helperOnline && facts.hasProjectFolder && selected && facts.historyShown && !inFlight &&
                 !facts.ideaActionRunning && !facts.transferRunning;
  rule.visible = facts.snapshotChangesShown && selected && facts.historyShown;
  if (rule.enabled) {
    rule.tooltip = "Restore the selected snapshot to a folder";
  } else if (!facts.historyShown) {
    rule.tooltip = "Open History to pick a snapshot to restore";
  } else if (!selected) {
    rule.tooltip = "Select a snapshot in History first";
  } else if (facts.transferRunning) {
    rule.tooltip = "Finish the cloud transfer first";
  }
  return rule;
}
