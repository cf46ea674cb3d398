// The window's geometry. The page draws every control at the bounds set here, so these numbers
// are the real layout of the user interface: a fixed 936 x 460 window carved into strips, with
// the widths that depend on texts measured in the controls' own fonts.
#include "plugin/cloud/CloudProgress.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/flows/cloud/CloudControls.h"

namespace {

// The header's one row of controls.
constexpr int rowY = 8, rowHeight = 36;

}  // namespace

// Carves the window into strips and places its controls in them. The header is filled from the
// right: layOutHeaderRight returns the left edge of what it used, and layOutHeaderLeft gets the
// room up to 16 pixels before that. Below the header, inset by 20, the composer card takes x 20 to
// 300 and the status list x 318 to 916. The helpers read visibility flags and measured texts, so a
// change in either needs another call.
void CorvalenAudioProcessorEditor::resized() {
  // Sized before the early return, so the page fills the window even while the cards do not exist.
  if (webPage.browser != nullptr) webPage.browser->setBounds(getLocalBounds());
  // The cards and the list may not exist yet when JUCE reports the first size.
  if (headerCard == nullptr || composerCard == nullptr || statusList == nullptr) return;

  headerCard->setBounds(0, 0, editorWidth, 52);
  juce::Rectangle<int> content(0, 53, editorWidth, editorHeight - 53);
  content = content.reduced(20);
  composerCard->setBounds(content.removeFromLeft(280));
  content.removeFromLeft(18);
  statusList->setBounds(content);

  layOutHeaderLeft(layOutHeaderRight() - 16);
  layOutComposer();
}

// Works leftwards from x 916 and returns the history button's left edge in both cases. With a chip
// 100 wide cloudRight is 804: the history button starts at 630 beside the cloud buttons, and at
// 766 without them.
int CorvalenAudioProcessorEditor::layOutHeaderRight() {
  const int right = editorWidth - 20;
  const int chipWidth = accountChip.width();
  accountChip.button.setBounds(right - chipWidth, rowY, chipWidth, rowHeight);

  const int cloudRight = right - chipWidth - 12;
  const bool showCloud = corvalenCloudControlsShown(facts());
  for (auto* button : {&cloudButtons.sync, &cloudButtons.syncMenu, &cloudButtons.pull, &cloudButtons.pullMenu}) button->setVisible(showCloud);
  int cloudAreaWidth;
  if (showCloud) {
    cloudAreaWidth = 174;
    cloudButtons.sync.setBounds(cloudRight - 128, rowY, 38, rowHeight);
    cloudButtons.syncMenu.setBounds(cloudRight - 90, rowY, 24, rowHeight);
    cloudButtons.pull.setBounds(cloudRight - 62, rowY, 38, rowHeight);
    cloudButtons.pullMenu.setBounds(cloudRight - 24, rowY, 24, rowHeight);
    historyButton.setBounds(cloudRight - 174, rowY, 38, rowHeight);
  } else {
    cloudAreaWidth = 38;
    for (auto* button : {&cloudButtons.sync, &cloudButtons.syncMenu, &cloudButtons.pull, &cloudButtons.pullMenu}) button->setBounds({});
    historyButton.setBounds(cloudRight - 38, rowY, 38, rowHeight);
  }
  return cloudRight - cloudAreaWidth;
}

// Shares x 20 to end among the project name, the correction button and the remote project button.
// When room is short the name gives way first, down to 96, then the remote button; the correction
// button keeps its measured width.
void CorvalenAudioProcessorEditor::layOutHeaderLeft(int end) {
  const int left = 20;
  const int groupWidth = end - left;
  const bool logoVisible = dawLogo.isVisible();
  const int correction =
      juce::jlimit(94, 142, juce::roundToInt(corvalenTextWidth(projectCorrectionButton.getButtonText(),
                                                               preferredFont(10.5f, 500.0f)) + 32.0f));
  const int remote = juce::jlimit(
      150, 286, juce::roundToInt(corvalenTextWidth(cloudButtons.remoteProject.text, preferredFont(11.5f, 500.0f)) + 43.0f));
  // The logo's 22 (18 pixels and a gap of 4) is added after the limit, so a name with a logo can
  // ask for 282.
  const int label = juce::jlimit(
      96, 260,
      juce::roundToInt(corvalenTextWidth(projectLabel.getText(), projectLabel.getFont()) + 14.0f) + (logoVisible ? 22 : 0));
  // The 18 is the gap of 6 before the correction button plus the 12 after it. With end 614,
  // correction 142 and remote 286, 594 - 142 - 286 - 18 leaves 148 for a name that asked for 200.
  const int labelArea = juce::jmin(label, juce::jmax(96, groupWidth - correction - remote - 18), groupWidth);
  if (logoVisible) {
    dawLogo.setBounds(left, 17, 18, 18);
    projectLabel.setBounds(left + 22, rowY, labelArea - 22, rowHeight);
  } else {
    dawLogo.setBounds({});
    projectLabel.setBounds(left, rowY, labelArea, rowHeight);
  }
  const int correctionX = left + labelArea + 6;
  projectCorrectionButton.setBounds(correctionX, rowY, correction, rowHeight);
  const int restStart = correctionX + correction;
  // With room to spare the remote button sits flush with end; otherwise it takes what is left,
  // possibly nothing. In the example above 298 is not greater than 298, and both branches give x
  // 328 and width 286.
  if (end - restStart > remote + 12) {
    cloudButtons.remoteProject.setBounds(end - remote, rowY, remote, rowHeight);
  } else {
    cloudButtons.remoteProject.setBounds(restStart + 12, rowY, juce::jmax(0, end - restStart - 12), rowHeight);
  }
}

void CorvalenAudioProcessorEditor::layOutComposer() {
  const int x = 14, width = 252;
  const auto border = versionLabel.getBorderSize();
  const int version = juce::jmin(
      width, border.getLeftAndRight() + static_cast<int>(corvalenTextWidth(versionLabel.getText(), versionLabel.getFont())) + 2);
  versionLabel.setBounds(x, 341, version, 26);
  if (updateButton.isVisible()) {
    // Starts 6 after the version label and ends at the column's right edge: a label 60 wide gives
    // x 80 and width 186, up to 266.
    updateButton.setBounds(20 + version, 341, 246 - version, 26);
  } else {
    updateButton.setBounds({});
  }
  if (flashLine.actionButton.isVisible()) {
    flashLine.actionButton.setBounds(224, 317, 42, 18);
    flashLine.label.setBounds(x, 317, 204, 18);
  } else {
    flashLine.actionButton.setBounds({});
    flashLine.label.setBounds(x, 317, width, 18);
  }
  // Eight ninths of its slot, centred: 224 by 32 at x 28, y 275.
  saveSnapshotButton.setBounds(juce::Rectangle<int>(x, 273, width, 36)
                                   .withSizeKeepingCentre(juce::roundToInt(width * 0.8888889f),
                                                          juce::roundToInt(36 * 0.8888889f)));
  int areaEnd = 253;
  if (saveHintLabel.isVisible()) {
    hideSaveHintButton.setBounds(182, 207, 84, 40);
    saveHintLabel.setBounds(x, 207, 160, 40);
    areaEnd = 203;
  } else {
    hideSaveHintButton.setBounds({});
    saveHintLabel.setBounds({});
  }

  ideaSelector.setBounds(x, 0, width, 32);
  int y = 50;
  if (projectNoticeLabel.isVisible()) {
    if (hideProjectNoticeButton.isVisible()) {
      hideProjectNoticeButton.setBounds(228, y, 38, 20);
      projectNoticeLabel.setBounds(x, y, 214, 20);
    } else {
      hideProjectNoticeButton.setBounds({});
      projectNoticeLabel.setBounds(x, y, width, 20);
    }
    y += 24;
  } else {
    projectNoticeLabel.setBounds({});
    hideProjectNoticeButton.setBounds({});
  }
  noteCaptionLabel.setBounds(x, y, width, 18);
  // Takes the height the optional lines leave: 253 - 76 = 177 with neither notice nor hint, 203 -
  // 100 = 103 with both.
  snapshotNoteEditor.setBounds(x, y + 26, width, areaEnd - (y + 26));
}
