/*
 * Sets up and refreshes the project header, with its logo, folder name and correction button, and
 * the notice line with its Hide button. makeControls gives the controls their fixed properties and
 * first texts; updateHeader and updateNotice then derive the rest anew from the host's folder, the
 * DAW names and the folder's trust. Both consult showsUnverifiedWarning, so the amber name and the
 * unverified notice follow one condition. Each update returns whether certain visible parts
 * changed, not whether anything did.
 */
#include "plugin/editor/ProjectChrome.h"

#include "CorvalenBinaryData.h"
#include "plugin/editor/ChromeComponents.h"
#include "plugin/editor/EditorRequests.h"
#include "plugin/flows/DawTexts.h"
#include "plugin/runtime/SameFolder.h"
#include "plugin/web/WindowColours.h"

namespace corvalen_project_chrome_detail {

// Decoded once, on first use, and kept for the life of the module.
const juce::Image& projectDAWLogoImage(bool flStudio) {
  // Both logos are loaded on the first call, whichever is asked for. The statics outlive the call,
  // so returning a reference is valid.
  static const juce::Image ableton =
      juce::ImageCache::getFromMemory(CorvalenBinaryData::ableton_png, CorvalenBinaryData::ableton_pngSize);
  static const juce::Image flStudioLogo =
      juce::ImageCache::getFromMemory(CorvalenBinaryData::fl_studio_png, CorvalenBinaryData::fl_studio_pngSize);
  return flStudio ? flStudioLogo : ableton;
}

}  // namespace corvalen_project_chrome_detail

void CorvalenProjectChrome::makeControls() {
  // A logo larger than its area is shrunk to fit, but a smaller one is centred at its own size and
  // never enlarged.
  dawLogo.setImagePlacement(juce::RectanglePlacement(juce::RectanglePlacement::centred |
                                                     juce::RectanglePlacement::onlyReduceInSize));
  dawLogo.setInterceptsMouseClicks(false, false);

  corvalenSetUpLabel(projectLabel, "No saved project", 13.0f, 500.0f, corvalenColour::grey, false);
  // A long name may be squeezed to 60% of its normal width before the label shortens it.
  projectLabel.setMinimumHorizontalScale(0.6f);
  projectLabel.setBorderSize(juce::BorderSize<int>(0, 0, 0, 8));

  correctionButton.setButtonText("Wrong folder?");
  correctionButton.getProperties().set("variant", "footer-update");
  correctionButton.getProperties().set("leadingIcon", "folder");
  correctionButton.setTooltip("Choose the Ableton Project folder currently open.");

  corvalenSetUpLabel(noticeLabel, {}, 11.5f, 400.0f, corvalenColour::grey, false);
  noticeLabel.setMinimumHorizontalScale(0.72f);

  hideNoticeButton.setButtonText("Hide");
  hideNoticeButton.getProperties().set("variant", "footer-update");
  hideNoticeButton.setTooltip("Hide this warning for the selected project folder.");
}

// Hiding is tied to one folder, so the warning can return as soon as the host reports a different
// one.
bool CorvalenProjectChrome::showsUnverifiedWarning() const {
  const auto shown = host.projectFolder();
  return folder.trust == CorvalenProjectFolder::unverified && shown.isNotEmpty() &&
         !sameFolder(shown, hiddenNoticeFolder);
}

bool CorvalenProjectChrome::updateHeader() {
  // The old text and visibility must be taken before the branches below change them, as the return
  // value compares against them.
  const auto correctionText = correctionButton.getButtonText();
  const bool logoWasVisible = dawLogo.isVisible();
  const auto shown = host.projectFolder();
  if (shown.isEmpty()) {
    if (dawLogo.getImage().isValid()) {
      dawLogo.setImage({});
      dawLogo.repaint();
    }
    dawLogo.setVisible(false);
    projectLabel.setText("No saved project", juce::dontSendNotification);
    projectLabel.setColour(juce::Label::textColourId, corvalenColour::muted);
    projectLabel.setTooltip(corvalenSaveProjectFirstText(daws.window()));
    if (correctionButton.getButtonText() != "Already saved?") {
      correctionButton.setButtonText("Already saved?");
      correctionButton.repaint();
    }
    correctionButton.setTooltip(corvalenChooseFolderTooltip(daws.window()));
  } else {
    // The logo is only the project's own DAW's, never the host's guess.
    const auto projectDAW = daws.project().trim().toLowerCase();
    // Stays a null image for any other DAW name, and a null image hides the logo further down.
    juce::Image logo;
    if (projectDAW == "ableton") logo = corvalen_project_chrome_detail::projectDAWLogoImage(false);
    if (projectDAW == "fl-studio") logo = corvalen_project_chrome_detail::projectDAWLogoImage(true);
    // Image equality compares the shared pixel data object, not the pixels. It works here because
    // the logos are kept statics, and it spares a repaint when nothing changed.
    if (!(dawLogo.getImage() == logo)) {
      dawLogo.setImage(logo);
      dawLogo.repaint();
    }
    dawLogo.setVisible(logo.isValid());
    projectLabel.setText(projectNameFromPath(shown), juce::dontSendNotification);
    // The colour is worked out only here, so after the warning is hidden the name stays amber
    // until this runs again.
    projectLabel.setColour(juce::Label::textColourId,
                           showsUnverifiedWarning() ? corvalenColour::amber : corvalenColour::text);
    projectLabel.setTooltip(shown);
    if (correctionButton.getButtonText() != "Wrong folder?") {
      correctionButton.setButtonText("Wrong folder?");
      correctionButton.repaint();
    }
    correctionButton.setTooltip(corvalenChooseOpenFolderTooltip(daws.window()));
  }
  // Name, colour and tooltip do not count: moving from one Ableton project to another returns
  // false although the label changed, while going from no folder to a folder changes the button
  // text and returns true.
  return correctionText != correctionButton.getButtonText() || logoWasVisible != dawLogo.isVisible();
}

bool CorvalenProjectChrome::updateNotice() {
  juce::String text;
  juce::String tooltip;
  juce::Colour colour = corvalenColour::grey;
  bool hideButtonVisible = false;
  // An explicit message takes precedence over the unverified warning and comes without the Hide
  // button, which belongs to the folder warning alone.
  if (noticeMessage.isNotEmpty()) {
    text = noticeMessage;
    tooltip = text;
    colour = corvalenColour::amber;
  } else if (showsUnverifiedWarning()) {
    text = "Pelmo can't confirm this folder is open in " + corvalenDawName(daws.window()) + ".";
    tooltip = text + "\nHide this warning if it is the open project's folder, or choose that folder with "
                     "\"Wrong folder?\".";
    colour = corvalenColour::amber;
    hideButtonVisible = true;
  }
  // The column is narrower than a notice in some hosts' fonts: pointing at it shows it whole.
  noticeLabel.setTooltip(tooltip);
  // Only visibility is compared. One message replacing another returns false, while a message
  // replacing the folder warning returns true because the Hide button goes away.
  const bool labelWasVisible = noticeLabel.isVisible();
  const bool buttonWasVisible = hideNoticeButton.isVisible();
  noticeLabel.setText(text, juce::dontSendNotification);
  noticeLabel.setColour(juce::Label::textColourId, colour);
  noticeLabel.setVisible(text.isNotEmpty());
  hideNoticeButton.setVisible(hideButtonVisible);
  return labelWasVisible != noticeLabel.isVisible() || buttonWasVisible != hideNoticeButton.isVisible();
}
