// The running transfer on the flash line: the line shows the stage the transfer display sets (in
// place, without a new flash) with the upload's Cancel, once per stage, and the remaining time
// while it offers Cancel. Where the upload's preparation lengths are kept is the plug-in's
// preferences. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>

#include "plugin/editor/FlashLine.h"
#include "plugin/flows/cloud/CloudLink.h"
#include "plugin/flows/cloud/SyncFlow.h"
#include "plugin/flows/cloud/TransferDisplay.h"
#include "plugin/flows/cloud/TransferProgress.h"

class CorvalenTransferStage {
 public:
  // The flows whose stage shows, and what a stage changes in them: an upload's start makes the
  // link's confirmation stale, and a stage may end the sync flow's pending link.
  struct Flows {
    const CorvalenTransferDisplay& display;
    CorvalenCloudLink& link;
    CorvalenSyncFlow& sync;
  };

  // `changed`: the line's text or button changed, and the window lays out and repaints.
  CorvalenTransferStage(Flows flows, CorvalenFlashLine& flash, std::function<void()> changed)
      : flows(flows), flash(flash), changed(std::move(changed)) {}

  // Shows the display's stage on the flash line, unless it already shows it.
  void show();
  // The remaining time while the flash offers the transfer's Cancel, else empty.
  juce::String remainingTimeText() const;

  // Reads and records the upload's preparation lengths in the plug-in's preferences.
  static CorvalenTransferProgress::PreparationLengths preparationLengths();

 private:
  Flows flows;
  CorvalenFlashLine& flash;
  std::function<void()> changed;
  uint64_t shownStage = 0;  // the display's stage revision the line shows
};
