// The project's name and DAW logo in the top bar with the folder correction button, the notice
// line below it (a wrong folder, or a folder nothing confirmed), and the idea selector.
#include "CorvalenBinaryData.h"
#include "plugin/flows/DawTexts.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/host/PluginProcessor.h"
#include "plugin/web/WindowColours.h"

namespace {

// Turns the project folder, its trust level and the ideas into the top bar, the notice line and
// the idea selector. updateProjectChrome and updateProjectNotice share one test for the unverified
// warning, and each calls resized() when a change it made moves the layout. Selector ids are
// positions in ideas plus one, with 10000 for the create entry, so updateIdeaSelector must run
// after ideas changes or a pick would reach the wrong idea. The selector is set without
// notification, so a refresh does not come back as the user's pick.
constexpr int createIdeaItemId = 10000;

// Decoded once, on first use, and kept for the life of the module.
const juce::Image& projectDAWLogoImage(bool flStudio) {
  // Both images are loaded on the first call, whichever is asked for. Later calls return the same
  // objects, which lets updateProjectChrome compare logos cheaply.
  static const juce::Image ableton =
      juce::ImageCache::getFromMemory(CorvalenBinaryData::ableton_png, CorvalenBinaryData::ableton_pngSize);
  static const juce::Image flStudioLogo =
      juce::ImageCache::getFromMemory(CorvalenBinaryData::fl_studio_png, CorvalenBinaryData::fl_studio_pngSize);
  return flStudio ? flStudioLogo : ableton;
}

}  // namespace

// Hiding the warning holds for one folder only. useProjectFolder forgets the hidden folder when it
// adopts a different one, so going from a hidden A to B and back to A warns again if A is still
// unverified.
bool CorvalenAudioProcessorEditor::shouldShowUnverifiedProjectWarning() const {
  const auto folder = audioProcessor.projectFolder.trim();
  return projectFolderTrust == unverified && folder.isNotEmpty() && !sameFolder(folder, hiddenProjectNoticeFolder);
}

void CorvalenAudioProcessorEditor::updateProjectChrome() {
  // The button text and logo visibility are noted before anything is changed, for the comparison
  // at the end.
  const auto correctionText = projectCorrectionButton.getButtonText();
  const bool logoWasVisible = dawLogo.isVisible();
  const auto folder = audioProcessor.projectFolder.trim();
  const auto hint = corvalenSaveToRefreshChangesText(windowDAW());
  if (saveHintLabel.getText() != hint) saveHintLabel.setText(hint, juce::dontSendNotification);
  if (folder.isEmpty()) {
    if (dawLogo.getImage().isValid()) {
      dawLogo.setImage({});
      dawLogo.repaint();
    }
    dawLogo.setVisible(false);
    projectLabel.setText("No saved project", juce::dontSendNotification);
    projectLabel.setColour(juce::Label::textColourId, corvalenColour::muted);
    projectLabel.setTooltip(corvalenSaveProjectFirstText(windowDAW()));
    if (projectCorrectionButton.getButtonText() != "Already saved?") {
      projectCorrectionButton.setButtonText("Already saved?");
      projectCorrectionButton.repaint();
    }
    projectCorrectionButton.setTooltip(corvalenChooseFolderTooltip(windowDAW()));
  } else {
    // Trimmed and lowercased before comparing, so "Ableton " counts as "ableton". Any other name
    // leaves the image null, and the logo is hidden.
    const auto daw = audioProcessor.getProjectDAW().trim().toLowerCase();
    juce::Image logo;
    if (daw == "ableton") logo = projectDAWLogoImage(false);
    if (daw == "fl-studio") logo = projectDAWLogoImage(true);
    // juce::Image compares the shared pixel data, not the pixels, so the same logo, or none both
    // times, skips the repaint.
    if (!(dawLogo.getImage() == logo)) {
      dawLogo.setImage(logo);
      dawLogo.repaint();
    }
    dawLogo.setVisible(logo.isValid());
    projectLabel.setText(projectNameFromPath(folder), juce::dontSendNotification);
    projectLabel.setColour(juce::Label::textColourId,
                           shouldShowUnverifiedProjectWarning() ? corvalenColour::amber : corvalenColour::text);
    projectLabel.setTooltip(folder);
    if (projectCorrectionButton.getButtonText() != "Wrong folder?") {
      projectCorrectionButton.setButtonText("Wrong folder?");
      projectCorrectionButton.repaint();
    }
    projectCorrectionButton.setTooltip(corvalenChooseOpenFolderTooltip(windowDAW()));
  }
  // The button's width is measured from its text and a visible logo moves the name 22 pixels
  // right, so either change needs new bounds.
  if (correctionText != projectCorrectionButton.getButtonText() || logoWasVisible != dawLogo.isVisible()) resized();
}

// Shows one notice at most: an explicit message wins over the unverified warning, and only the
// warning can be hidden by the user. With neither, the empty text hides the line.
void CorvalenAudioProcessorEditor::updateProjectNotice() {
  juce::String text;
  juce::String tooltip;
  juce::Colour colour = corvalenColour::grey;
  bool hideButtonVisible = false;
  if (projectNoticeMessage.isNotEmpty()) {
    text = projectNoticeMessage;
    tooltip = text;
    colour = corvalenColour::amber;
  } else if (shouldShowUnverifiedProjectWarning()) {
    text = "Pelmo can't confirm this folder is open in " + corvalenDawName(windowDAW()) + ".";
    tooltip = text + "\nHide this warning if it is the open project's folder, or choose that folder with "
                     "\"Wrong folder?\".";
    colour = corvalenColour::amber;
    hideButtonVisible = true;
  }
  // The column is narrower than a notice in some hosts' fonts: pointing at it shows it whole.
  projectNoticeLabel.setTooltip(tooltip);
  const bool labelWasVisible = projectNoticeLabel.isVisible();
  const bool buttonWasVisible = hideProjectNoticeButton.isVisible();
  projectNoticeLabel.setText(text, juce::dontSendNotification);
  projectNoticeLabel.setColour(juce::Label::textColourId, colour);
  projectNoticeLabel.setVisible(text.isNotEmpty());
  hideProjectNoticeButton.setVisible(hideButtonVisible);
  // With no folder there is no status to list, so rows of an earlier project are dropped and the
  // list says to save first.
  if (audioProcessor.projectFolder.trim().isEmpty() && viewMode == status) {
    listModel.setRows({});
    listModel.setEmptyMessage(corvalenSaveProjectFirstText(windowDAW()));
  }
  // A visible notice pushes the note caption and editor down by 24, and the hide button narrows
  // the notice, so the layout follows both flags.
  if (labelWasVisible != projectNoticeLabel.isVisible() || buttonWasVisible != hideProjectNoticeButton.isVisible()) {
    resized();
  }
}

void CorvalenAudioProcessorEditor::ideaSelectionChanged() {
  const int entry = ideaSelector.getSelectedId();
  // Zero is the combo box's id for nothing selected.
  if (entry == 0) return;
  if (entry == createIdeaItemId) {
    ideaFlow.pickCreate();
  } else if (entry >= 1 && entry <= ideas.size()) {
    // With three ideas, id 2 picks ideas[1]; an id of 4 matches nothing and puts the selector back
    // on the current idea.
    ideaFlow.pickIdea(ideas.getReference(entry - 1).id);
  } else {
    resetIdeaSelectorToCurrent();
  }
}

// Undoes a pick that did not take effect. If no idea is marked current, id 0 leaves the selector
// showing its placeholder.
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

void CorvalenAudioProcessorEditor::updateIdeaSelector() {
  // Off while an idea action or a cloud transfer runs, so the user cannot start a switch in the
  // middle of one.
  const bool enabled = helperOnline && hasProjectFolder && !ideaFlow.running && !remoteProjectFlow.requestRunning &&
                       !syncFlow.inProgress && !pullFlow.inProgress && !ideas.isEmpty();
  ideaSelector.clear(juce::dontSendNotification);
  const juce::String placeholder = helperOnline && hasProjectFolder ? "Ideas" : "Idea";
  if (ideaSelector.getTextWhenNothingSelected() != placeholder) {
    ideaSelector.setTextWhenNothingSelected(placeholder);
    ideaSelector.repaint();
  }
  int selected = 0;
  for (int i = 0; i < ideas.size(); ++i) {
    const auto& idea = ideas.getReference(i);
    // An idea with a blank name is listed by its id, as a combo box item needs a text.
    ideaSelector.addItem(idea.name.trim().isNotEmpty() ? idea.name.trim() : idea.id.trim(), i + 1);
    if (idea.current) selected = i + 1;
  }
  if (!ideas.isEmpty()) {
    ideaSelector.addSeparator();
    ideaSelector.addItem("Create alternate idea...", createIdeaItemId);
    // Nothing marked current: the first idea is shown, so a filled list does not display the
    // placeholder.
    if (selected == 0) selected = 1;
    ideaSelector.setSelectedId(selected, juce::dontSendNotification);
  }
  ideaSelector.setEnabled(enabled);
  juce::String tooltip = "Current idea";
  // Checked in order, so the tooltip names the most basic obstacle: offline comes before a missing
  // folder, and that before work in progress.
  if (!helperOnline) {
    tooltip = "Pelmo is offline.";
  } else if (!hasProjectFolder) {
    tooltip = corvalenSaveProjectFirstText(windowDAW());
  } else if (ideaFlow.running) {
    tooltip = "Finish the current idea action first.";
  } else if (remoteProjectFlow.requestRunning || syncFlow.inProgress || pullFlow.inProgress) {
    tooltip = "Finish the cloud transfer first.";
  }
  ideaSelector.setTooltip(tooltip);
}
