// The editor listens to its fourteen buttons. A click reaches here only for a visible, enabled
// button (the page's click action checks that); each button's guards decide whether it does
// nothing, shows a hint, opens a folder chooser or hands over to a flow.
#include <unistd.h>

#include "plugin/editor/HostRestart.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/editor/PluginPreferences.h"
#include "plugin/host/PluginProcessor.h"

namespace {

const juce::Colour amber(0xffdba34a);
const juce::Colour grey(0xff99a5b8);
const juce::Colour teal(0xff5eead4);
const juce::Colour red(0xffee6b6b);

// juce::FileBrowserComponent flags: open mode with folders (9); save mode with folders (0x0a),
// with an overwrite warning (0x8a) where the system's own panel asks it. JUCE's choosers elsewhere
// ask to overwrite any folder that exists, an empty one too, which a restore fills without harm;
// the helper refuses a folder that holds anything, and says so.
constexpr int chooseFolderFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;
#if JUCE_MAC
constexpr int chooseDestinationFlags = juce::FileBrowserComponent::saveMode |
                                       juce::FileBrowserComponent::canSelectDirectories |
                                       juce::FileBrowserComponent::warnAboutOverwriting;
static_assert(chooseDestinationFlags == 0x8a);
#else
constexpr int chooseDestinationFlags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectDirectories;
static_assert(chooseDestinationFlags == 0x0a);
#endif
static_assert(chooseFolderFlags == 9);

// A restore makes a new project folder, most often beside the project: the chooser starts in
// the project's parent folder, or in the home folder when that is gone.
juce::File restoreChooserStart(const juce::String& projectFolder) {
  const auto parent = juce::File::isAbsolutePath(projectFolder) ? juce::File(projectFolder).getParentDirectory() : juce::File();
  if (parent != juce::File() && parent.isDirectory()) return parent;
  return juce::File::getSpecialLocation(juce::File::userHomeDirectory);
}

}  // namespace

void CorvalenAudioProcessorEditor::buttonClicked(juce::Button* button) {
  if (button == &saveSnapshotButton) {
    if (auto save = saveFlow.click()) workflows->saveSnapshot(*this, save->folder, save->note);
  } else if (button == &hideSaveHintButton) {
    hideSaveReminderClicked();
  } else if (button == &updateButton) {
    if (!updateInstallInFlight) updateClicked();
  } else if (button == &projectCorrectionButton) {
    projectCorrectionClicked();
  } else if (button == &hideProjectNoticeButton) {
    if (shouldShowUnverifiedProjectWarning()) {
      hiddenProjectNoticeFolder = audioProcessor.projectFolder.trim();
      updateProjectChrome();
      updateProjectNotice();
    }
  } else if (button == remoteProjectButton.get()) {
    showRemoteProjectMenu();
  } else if (button == &restoreButton) {
    restoreClicked();
  } else if (button == &historyButton) {
    switchView(viewMode == history ? status : history);
  } else if (button == accountButton.get()) {
    showConnectionInfo();
  } else if (button == &syncButton) {
    showCloudProjectOptions();
  } else if (button == &syncMenuButton) {
    showCloudSyncMenu();
  } else if (button == &pullButton) {
    startCloudPull();
  } else if (button == &pullMenuButton) {
    showCloudPullMenu();
  } else if (button == &flashActionButton) {
    flashActionClicked();
  }
}

void CorvalenAudioProcessorEditor::hideSaveReminderClicked() {
  if (CorvalenPluginPreferences::hideSaveReminder()) {
    if (saveHintLabel.isVisible() && CorvalenPluginPreferences::saveReminderHidden()) {
      saveHintLabel.setVisible(false);
      hideSaveHintButton.setVisible(false);
      resized();
    }
    return;
  }
  setFlashMessage("Couldn't save this preference. Try again.", amber, true, {});
}

void CorvalenAudioProcessorEditor::updateClicked() {
  if (updateRestartRequired) {
    if (!dawRestartPending) startDawRestart();
    return;
  }
  if (!updateAvailable) return;
  updateInstallInFlight = true;
  if (updateButton.getButtonText() != "Installing update...") updateButton.setButtonText("Installing update...");
  updateButton.getProperties().set("leadingIcon", juce::var());
  setFlashMessage("Installing Pelmo update...", amber, false, {});
  updateUpdateButton();
  workflows->installUpdate(*this, findHelperExecutable(), corvalenPluginVersion);
}

void CorvalenAudioProcessorEditor::startDawRestart() {
  const auto document = corvalenRestartDocument(services.host->documents(), hostProjectFolder);
  const auto outcome = corvalenStartHostRestart(
      *services.host, *services.spawner, document,
      services.perUserFile("daw-restart-exiting-" + juce::String(static_cast<int>(::getpid()))));
  if (outcome.wasOk()) {
    dawRestartPending = true;
    setFlashMessage(document.isNotEmpty()
                        ? "Restarting your DAW and reopening this project. Save your work if prompted."
                        : "Restarting your DAW. Save your work if prompted.",
                    teal, false, {});
  } else {
    setFlashMessage(outcome.getErrorMessage(), red, false, "Could not restart your DAW.");
  }
  updateUpdateButton();
}

void CorvalenAudioProcessorEditor::projectCorrectionClicked() {
  const auto remembered = audioProcessor.projectFolder.trim();
  juce::File initial = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
  if (remembered.isNotEmpty() && juce::File::isAbsolutePath(remembered) && juce::File(remembered).isDirectory()) {
    initial = juce::File(remembered);
  }
  juce::Component::SafePointer<CorvalenAudioProcessorEditor> editor(this);
  projectFolderChooser.reset();
  projectFolderChooser = services.folderChooser->open(
      "Choose Ableton project folder", initial, "*", chooseFolderFlags, [editor](const juce::File& chosen) {
        if (auto* self = editor.getComponent()) self->chooseProjectFolder(chosen);
      });
}

void CorvalenAudioProcessorEditor::restoreClicked() {
  if (restoreInFlight) return;
  if (!helperOnline || !hasProjectFolder) {
    setFlashMessage("Save this Ableton project first.", grey, true, {});
  } else if (viewMode != history) {
    switchView(history);
    setFlashMessage("Pick a snapshot to restore.", grey, true, {});
  } else if (findCheckpointByID(selectedCheckpointId) == nullptr) {
    setFlashMessage("Select a snapshot first.", grey, true, {});
  } else {
    juce::Component::SafePointer<CorvalenAudioProcessorEditor> editor(this);
    const auto checkpointId = selectedCheckpointId;
    const auto folder = audioProcessor.projectFolder.trim();
    const auto generation = projectGeneration;
    restoreDestinationChooser.reset();
    restoreDestinationChooser = services.folderChooser->open(
        "Choose where to restore the snapshot", restoreChooserStart(folder), "*",
        chooseDestinationFlags, [editor, checkpointId, folder, generation](const juce::File& destination) {
          auto* self = editor.getComponent();
          if (self == nullptr) return;
          self->workflows->runRestore(*self, checkpointId, folder, generation, destination);
          self->restoreDestinationChooser.reset();
        });
  }
}

void CorvalenAudioProcessorEditor::flashActionClicked() {
  if (flashAction == 2) {
    cancelCloudSync();
  } else if (flashAction == 1 && flashCopyText.isNotEmpty()) {
    services.clipboard->copyText(flashCopyText);
    setFlashMessage("Project link copied.", teal, true, {});
  }
}

void CorvalenAudioProcessorEditor::textEditorTextChanged(juce::TextEditor& edited) {
  if (&edited == &snapshotNoteEditor) audioProcessor.pendingSnapshotNote = snapshotNoteEditor.getText();
  updateSaveButton();
}
