/*
 * Turns the controls' current texts, fonts and visibility into pixel bounds in a single pass. The
 * header's right group goes before its left one, because the edge it returns limits the left
 * group; the composer column depends on neither. Texts and visibility must be final before a
 * placing, and here only the four cloud buttons have their visibility set. Each control whose
 * visibility is tested gets empty bounds while hidden, so no rectangle of an earlier placing stays
 * behind.
 */
#include "plugin/editor/WindowLayout.h"

#include "plugin/editor/PluginLookAndFeel.h"

namespace corvalen_window_layout_detail {

// The header's one row of controls.
constexpr int rowY = 8, rowHeight = 36;

}  // namespace corvalen_window_layout_detail

void CorvalenWindowLayout::place() {
  controls.headerCard.setBounds(0, 0, width, 52);
  // The pixel row at y = 52 stays free under the header. Reduced by 20 on each side, the rest is
  // 896 x 367 from (20, 73); the composer takes 280 and the gap 18, which leaves the list x = 318
  // and a width of 598.
  juce::Rectangle<int> content(0, 53, width, height - 53);
  content = content.reduced(20);
  controls.composerCard.setBounds(content.removeFromLeft(280));
  content.removeFromLeft(18);
  controls.statusList.setBounds(content);

  placeHeaderLeft(placeHeaderRight() - 16);
  placeComposer();
}

int CorvalenWindowLayout::placeHeaderRight() {
  using namespace corvalen_window_layout_detail;
  auto& cloud = controls.cloudButtons;
  const int right = width - 20;
  const int chipWidth = controls.accountChip.width();
  controls.accountChip.button.setBounds(right - chipWidth, rowY, chipWidth, rowHeight);

  const int cloudRight = right - chipWidth - 12;
  for (auto* button : {&cloud.sync, &cloud.syncMenu, &cloud.pull, &cloud.pullMenu}) button->setVisible(cloudShown);
  int cloudAreaWidth;
  // History 38, gap 8, Sync 38 and its menu 24, gap 4, Pull 38 and its menu 24 add up to 174. With
  // a chip 96 wide cloudRight is 808, so the group starts at 634; a width changed here needs the
  // offsets below changed with it.
  if (cloudShown) {
    cloudAreaWidth = 174;
    cloud.sync.setBounds(cloudRight - 128, rowY, 38, rowHeight);
    cloud.syncMenu.setBounds(cloudRight - 90, rowY, 24, rowHeight);
    cloud.pull.setBounds(cloudRight - 62, rowY, 38, rowHeight);
    cloud.pullMenu.setBounds(cloudRight - 24, rowY, 24, rowHeight);
    controls.historyButton.setBounds(cloudRight - 174, rowY, 38, rowHeight);
  } else {
    cloudAreaWidth = 38;
    for (auto* button : {&cloud.sync, &cloud.syncMenu, &cloud.pull, &cloud.pullMenu}) button->setBounds({});
    controls.historyButton.setBounds(cloudRight - 38, rowY, 38, rowHeight);
  }
  return cloudRight - cloudAreaWidth;
}

void CorvalenWindowLayout::placeHeaderLeft(int end) {
  using namespace corvalen_window_layout_detail;
  auto& dawLogo = controls.dawLogo;
  auto& projectLabel = controls.projectLabel;
  auto& remoteProject = controls.cloudButtons.remoteProject;
  const int left = 20;
  const int groupWidth = end - left;
  const bool logoVisible = dawLogo.isVisible();
  const int correction = juce::jlimit(
      94, 142,
      juce::roundToInt(corvalenTextWidth(controls.projectCorrectionButton.getButtonText(), preferredFont(10.5f, 500.0f)) +
                       32.0f));
  const int remote = juce::jlimit(
      150, 286, juce::roundToInt(corvalenTextWidth(remoteProject.text, preferredFont(11.5f, 500.0f)) + 43.0f));
  const int label = juce::jlimit(
      96, 260,
      juce::roundToInt(corvalenTextWidth(projectLabel.getText(), projectLabel.getFont()) + 14.0f) + (logoVisible ? 22 : 0));
  // The label gives way first: it gets what the two buttons and their gaps (6 + 12) leave, but not
  // under 96 unless the whole group is narrower. With end = 618, a correction of 142 and a remote
  // of 286, 598 - 142 - 286 - 18 leaves it 152.
  const int labelArea = juce::jmin(label, juce::jmax(96, groupWidth - correction - remote - 18), groupWidth);
  if (logoVisible) {
    dawLogo.setBounds(left, 17, 18, 18);
    projectLabel.setBounds(left + 22, rowY, labelArea - 22, rowHeight);
  } else {
    dawLogo.setBounds({});
    projectLabel.setBounds(left, rowY, labelArea, rowHeight);
  }
  const int correctionX = left + labelArea + 6;
  controls.projectCorrectionButton.setBounds(correctionX, rowY, correction, rowHeight);
  const int restStart = correctionX + correction;
  // The remote button keeps its full width against the right end while more than the gap of 12
  // remains beside it; otherwise it fills what is left after the gap, down to zero. At exactly
  // remote + 12 both branches give the same bounds.
  if (end - restStart > remote + 12) {
    remoteProject.setBounds(end - remote, rowY, remote, rowHeight);
  } else {
    remoteProject.setBounds(restStart + 12, rowY, juce::jmax(0, end - restStart - 12), rowHeight);
  }
}

void CorvalenWindowLayout::placeComposer() {
  auto& versionLabel = controls.versionLabel;
  auto& flash = controls.flashLine;
  const int x = 14, columnWidth = 252;
  const auto border = versionLabel.getBorderSize();
  // The cast cuts off the fraction of the measured width, which the extra 2 more than covers.
  const int version = juce::jmin(columnWidth, border.getLeftAndRight() +
                                                  static_cast<int>(corvalenTextWidth(versionLabel.getText(),
                                                                                     versionLabel.getFont())) +
                                                  2);
  versionLabel.setBounds(x, 341, version, 26);
  if (controls.updateButton.isVisible()) {
    controls.updateButton.setBounds(20 + version, 341, 246 - version, 26);
  } else {
    controls.updateButton.setBounds({});
  }
  if (flash.actionButton.isVisible()) {
    flash.actionButton.setBounds(224, 317, 42, 18);
    flash.label.setBounds(x, 317, 204, 18);
  } else {
    flash.actionButton.setBounds({});
    flash.label.setBounds(x, 317, columnWidth, 18);
  }
  controls.saveSnapshotButton.setBounds(juce::Rectangle<int>(x, 273, columnWidth, 36)
                                            .withSizeKeepingCentre(juce::roundToInt(columnWidth * 0.8888889f),
                                                                   juce::roundToInt(36 * 0.8888889f)));
  // The note ends 20 above the save row at 273, or 4 above the hint row at 207 when the hint
  // shows.
  int areaEnd = 253;
  if (controls.saveHintLabel.isVisible()) {
    controls.hideSaveHintButton.setBounds(182, 207, 84, 40);
    controls.saveHintLabel.setBounds(x, 207, 160, 40);
    areaEnd = 203;
  } else {
    controls.hideSaveHintButton.setBounds({});
    controls.saveHintLabel.setBounds({});
  }

  controls.ideaSelector.setBounds(x, 0, columnWidth, 32);
  int y = 50;
  auto& notice = controls.projectNoticeLabel;
  auto& hideNotice = controls.hideProjectNoticeButton;
  if (notice.isVisible()) {
    if (hideNotice.isVisible()) {
      hideNotice.setBounds(228, y, 38, 20);
      notice.setBounds(x, y, 214, 20);
    } else {
      hideNotice.setBounds({});
      notice.setBounds(x, y, columnWidth, 20);
    }
    y += 24;
  } else {
    notice.setBounds({});
    hideNotice.setBounds({});
  }
  controls.noteCaptionLabel.setBounds(x, y, columnWidth, 18);
  controls.snapshotNoteEditor.setBounds(x, y + 26, columnWidth, areaEnd - (y + 26));
}
