// The window's geometry. The page draws every control at the bounds set here, so these numbers
// are the real layout of the user interface: a fixed 936 x 460 window carved into strips, with
// the widths that depend on texts measured in the controls' own fonts. The layout places the
// components it is given and keeps nothing between two placings. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "plugin/editor/AccountChip.h"
#include "plugin/editor/CloudButtons.h"
#include "plugin/editor/FlashLine.h"

class CorvalenWindowLayout {
 public:
  static constexpr int width = 936;
  static constexpr int height = 460;

  // What it places: the cards and the list, the header's row, and the composer column.
  struct Controls {
    juce::Component& headerCard;
    juce::Component& composerCard;
    juce::Component& statusList;
    CorvalenAccountChip& accountChip;
    CorvalenCloudButtons& cloudButtons;
    juce::Button& historyButton;
    juce::ImageComponent& dawLogo;
    juce::Label& projectLabel;
    juce::Button& projectCorrectionButton;
    juce::ComboBox& ideaSelector;
    juce::Label& projectNoticeLabel;
    juce::Button& hideProjectNoticeButton;
    juce::Label& noteCaptionLabel;
    juce::Component& snapshotNoteEditor;
    juce::Label& saveHintLabel;
    juce::Button& hideSaveHintButton;
    juce::Button& saveSnapshotButton;
    CorvalenFlashLine& flashLine;
    juce::Label& versionLabel;
    juce::Button& updateButton;
  };

  // `cloudShown`: Sync and Pull show in the header (else History takes their place alone).
  CorvalenWindowLayout(Controls controls, bool cloudShown) : controls(controls), cloudShown(cloudShown) {}

  // Places every control it was given.
  void place();

 private:
  // The header's right side (account chip, cloud and history buttons) is filled from the right,
  // and gives the left edge of what it took; the left side (logo, project name, its correction
  // and the remote project) is filled from the left up to `end`. The composer column's rows go
  // from the bottom, then from the top; the note editor takes the rest.
  int placeHeaderRight();
  void placeHeaderLeft(int end);
  void placeComposer();

  Controls controls;
  bool cloudShown;
};
