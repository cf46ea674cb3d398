// The running transfer as the window shows it: its progress (record, bar, byte series), the
// 350 ms poll that asks for the next record while it runs, the deadline at which a transfer known
// only through polls is given up, and the stage line the flash shows in place with the upload's
// Cancel. The sync and pull flows tell it when their transfer starts, is followed anew or ends;
// the window reads `stage` and `progress` for its flash, Cancel and bar. Message thread only.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

#include "plugin/cloud/CloudProgress.h"
#include "plugin/flows/FlowHost.h"
#include "plugin/flows/cloud/CloudCalls.h"
#include "plugin/flows/cloud/TransferProgress.h"
#include "plugin/runtime/Clock.h"

// A transfer the display shows (the sync and pull flows): what its poll reads of it, and how
// it is given up.
class CorvalenShownTransfer {
 public:
  virtual ~CorvalenShownTransfer() = default;
  virtual bool transferRunning() const = 0;
  // Known only through status polls: given up when no poll said it runs by its deadline.
  virtual bool transferFollowed() const = 0;
  virtual double transferDeadlineMs() const = 0;
  virtual bool cancelAsked() const = 0;
  // The transfer is over, its outcome unknown.
  virtual void endTransfer() = 0;
};

class CorvalenTransferDisplay {
 public:
  // What the flash shows of the transfer, applied in place by the window each time `revision`
  // moves: the stage line (empty: the flash is left as it is) and the upload's Cancel.
  struct Stage {
    uint64_t revision = 0;
    juce::String text;
    bool offersCancel = false;
    CorvalenControlRule cancel;
    bool endsCancel = false;        // the upload ended: a flash that offers Cancel is cleared
    bool replacesError = false;       // an error flash it replaces counts as a new flash
    bool dropsProjectLink = false;  // a project link the window was about to offer is dropped
    bool startsUpload = false;      // a new upload: a sync confirmed before no longer shields the state
  };

  CorvalenTransferDisplay(CorvalenFlowHost& host, CorvalenCloudCalls& cloud, CorvalenFlowClock clock,
                          CorvalenEditorScheduler& scheduler, CorvalenTransferProgress::PreparationLengths lengths);

  // The transfers it shows; each flow names itself when it is made.
  void watchUpload(CorvalenShownTransfer& flow) { upload = &flow; }
  void watchDownload(CorvalenShownTransfer& flow) { download = &flow; }

  // The upload starts planning: its progress, poll and the timing of its preparation begin.
  void uploadStarted();
  // The upload's reply was lost: the polls go on and the flash says `text` in place.
  void uploadFollowed(const juce::String& text);
  // A cancel was asked for: the flash says `text` in place, with Cancel disabled.
  void uploadCancelling(const juce::String& text);
  // The upload is over: progress and poll stop; a flash that offers Cancel is cleared.
  void uploadEnded();
  // The download starts planning, or its reply was lost (the polls go on); the flash says `text`.
  void downloadStarted(const juce::String& text);
  void downloadFollowed(const juce::String& text);
  void downloadEnded();
  // A status poll found a transfer in `direction` running: the poll follows it, and its planning
  // shows until a record arrives (none came with the poll).
  void followFoundTransfer(const char* direction, bool recordCame);
  // A progress record of the running transfer.
  void apply(const CorvalenCloudProgress& progress);
  // The window moved to another idea: nothing of the transfer shows any more.
  void abandon();
  // The time left of the upload's bytes, while the upload runs and no cancel was asked for.
  juce::String remainingTimeText() const;

  CorvalenTransferProgress progress;
  Stage stage;
  // Bumped whenever a transfer starts, ends or is followed anew: earlier status polls are stale.
  uint64_t generation = 0;
  // The progress poll: asked for while a transfer runs, one callback pending at a time; a
  // callback of an earlier poll generation does nothing.
  bool pollActive = false;
  bool pollScheduled = false;
  int pollGeneration = 0;

 private:
  bool uploading() const;
  bool downloading() const;
  bool cancelling() const;
  void startPoll();
  void stopPoll();
  void schedulePoll();
  void pollTick();
  // Gives up a transfer followed only through polls once no poll said it runs by its deadline.
  bool giveUpPastDeadline();
  void showStage(Stage next);

  CorvalenFlowHost& host;
  CorvalenCloudCalls& cloud;
  CorvalenFlowClock clock;
  CorvalenEditorScheduler& scheduler;
  CorvalenShownTransfer* upload = nullptr;
  CorvalenShownTransfer* download = nullptr;
  // The scheduler's callbacks hold a weak reference: none runs after the display is gone.
  std::shared_ptr<int> lifetime = std::make_shared<int>(0);
};
