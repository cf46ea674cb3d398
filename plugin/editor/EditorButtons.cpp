// The editor listens to its fourteen buttons. A click reaches here only for a visible, enabled
// button (the page's click action checks that); each button's guards decide whether it does
// nothing, shows a hint, opens a folder chooser or hands over to a flow.
#include "plugin/flows/DawTexts.h"

#include "plugin/editor/PluginEditor.h"
#include "plugin/editor/PluginPreferences.h"
#include "plugin/host/PluginProcessor.h"

namespace {

// juce::FileBrowserComponent flags: open mode with folders.
constexpr int chooseFolderFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;
// 9 is openMode (1) plus canSelectDirectories (8); the build stops if JUCE's values ever give
// another sum.
static_assert(chooseFolderFlags == 9);

}  // namespace

void CorvalenAudioProcessorEditor::buttonClicked(juce::Button* button) {
  if (button == &saveSnapshotButton) {
    // click() yields a folder and note only when the save may run; an empty result ends the click
    // here.
    if (auto save = saveFlow.click()) saveFlow.save(save->folder, save->note);
  } else if (button == &hideSaveHintButton) {
    hideSaveReminderClicked();
  } else if (button == &updateButton) {
    if (!updateFlow.installInFlight()) updateClicked();
  } else if (button == &projectCorrectionButton) {
    projectCorrectionClicked();
  } else if (button == &hideProjectNoticeButton) {
    if (shouldShowUnverifiedProjectWarning()) {
      // Keeps the folder's path and not a flag, so the notice can come back for another folder.
      hiddenProjectNoticeFolder = audioProcessor.projectFolder.trim();
      updateProjectChrome();
      updateProjectNotice();
    }
  } else if (button == &cloudButtons.remoteProject) {
    cloudButtons.showRemoteProjectMenu();
  } else if (button == &restoreButton) {
    // The choice comes through a callback because the click may first open a folder chooser; the
    // restore starts only once there is an answer.
    restoreFlow.click([this](const CorvalenRestoreFlow::Choice& choice) { restoreFlow.restore(choice); });
  } else if (button == &historyButton) {
    listViews.switchView(viewMode == history ? status : history);
  } else if (button == &accountChip.button) {
    accountFlow.chipClicked();
  } else if (button == &cloudButtons.sync) {
    cloudButtons.showProjectOptions();
  } else if (button == &cloudButtons.syncMenu) {
    cloudButtons.showSyncMenu();
  } else if (button == &cloudButtons.pull) {
    pullFlow.start();
  } else if (button == &cloudButtons.pullMenu) {
    cloudButtons.showPullMenu();
  } else if (button == &flashLine.actionButton) {
    flashActionClicked();
  }
}

// The reminder goes away only after the preference was stored and also reads back as hidden. A
// failed write leaves it on show and flashes a warning.
void CorvalenAudioProcessorEditor::hideSaveReminderClicked() {
  if (CorvalenPluginPreferences::hideSaveReminder()) {
    if (saveHintLabel.isVisible() && CorvalenPluginPreferences::saveReminderHidden()) {
      saveHintLabel.setVisible(false);
      hideSaveHintButton.setVisible(false);
      resized();
    }
    return;
  }
  flashLine.show("Couldn't save this preference. Try again.", CorvalenSeverity::warning, true, {});
}

void CorvalenAudioProcessorEditor::updateClicked() {
  if (updateFlow.restartRequired()) {
    // A second click while the script runs must not start another one.
    if (!dawRestart.pending()) {
      dawRestart.start(hostProjectFolder);
      updateUpdateButton();
    }
    return;
  }
  // Ends the click when the flow refuses it, for example when no update is offered.
  if (!updateFlow.click()) return;
  if (updateButton.getButtonText() != "Installing update...") updateButton.setButtonText("Installing update...");
  updateButton.getProperties().set("leadingIcon", juce::var());
  // Shows the installing state and disables the button before the install is queued.
  updateUpdateButton();
  updateFlow.install(findHelperExecutable(), corvalenPluginVersion);
}

void CorvalenAudioProcessorEditor::projectCorrectionClicked() {
  const auto remembered = audioProcessor.projectFolder.trim();
  juce::File initial = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
  // A blank, relative or vanished folder falls back to the home directory. The absolute path test
  // comes first because juce::File expects one.
  if (remembered.isNotEmpty() && juce::File::isAbsolutePath(remembered) && juce::File(remembered).isDirectory()) {
    initial = juce::File(remembered);
  }
  // The answer comes later, when the editor may already be closed; the safe pointer then gives
  // null and the choice is dropped.
  juce::Component::SafePointer<CorvalenAudioProcessorEditor> editor(this);
  // Releases the earlier chooser before opening the next, so two are not alive at once.
  projectFolderChooser.reset();
  projectFolderChooser = services.folderChooser->open(
      corvalenChooseFolderTitle(windowDAW()), initial, "*", chooseFolderFlags, [editor](const juce::File& chosen) {
        if (auto* self = editor.getComponent()) self->chooseProjectFolder(chosen);
      });
}

void CorvalenAudioProcessorEditor::flashActionClicked() {
  if (flashLine.action() == CorvalenFlashLine::cancelTransfer) {
    cancelFlow.click();
  } else if (flashLine.action() == CorvalenFlashLine::copyLink && flashLine.linkToCopy().isNotEmpty()) {
    services.clipboard->copyText(flashLine.linkToCopy());
    flashLine.show("Project link copied.", CorvalenSeverity::success, true, {});
  }
}

void CorvalenAudioProcessorEditor::setSnapshotNote(const juce::String& text) {
  snapshotNote = text;
  audioProcessor.pendingSnapshotNote = text;
  // The save rule depends on the note, so the button has to follow each edit.
  updateSaveButton();
}
