// Bringing the cloud's latest snapshots into the project folder ("here") or opening them in
// another folder: the pull's guards, the menu's rule, the download state with its progress, the
// questions asked first where a pull here would replace local work, the reply, and the lost reply
// that status polls follow for a bounded time because the helper's pull may still be running.
// Opening a remote project in another folder is tracked as the same download. Message thread only.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <utility>

#include "plugin/flows/FlowHost.h"
#include "plugin/flows/cloud/PublishAlternateFlow.h"
#include "plugin/flows/cloud/TransferDisplay.h"

class CorvalenPullFlow final : public CorvalenShownTransfer {
 public:
  // The download shows through `display`.
  CorvalenPullFlow(CorvalenFlowHost& host, CorvalenCloudCalls& cloud, CorvalenPublishAlternateFlow& publish,
                   CorvalenTransferDisplay& display, CorvalenFlowClock clock)
      : host(host), cloud(cloud), publish(publish), display(display), clock(std::move(clock)) {
    display.watchDownload(*this);
  }

  // The pull button and "Get latest here" (empty `destination`), or a pull opened in another
  // folder. `allowUncheckpointedChanges`: the producer chose to overwrite unsaved changes;
  // `overwriteConfirmed`: to replace diverged local snapshots.
  void start(const juce::String& destination = {}, bool allowUncheckpointedChanges = false,
             bool overwriteConfirmed = false);
  // The pull menu's entries: enabled in a pullable state with a helper and a folder, while no
  // transfer or idea action runs.
  bool menuEntriesEnabled() const;
  // The pull button and its menu's chevron: shown with the cloud controls; clickable with a
  // project folder and a connected account; ready, and accented, as the cloud state's row says
  // unless a transfer or remote-project request runs (or the state is checked) or an idea action
  // runs. The tooltips name the first condition that fails, else the state's step.
  CorvalenSplitControlRule control() const;
  // "Open latest in another folder...": the folder chooser, then the pull into the chosen folder.
  void chooseDestination();
  // The questions a pull here asks first: the folder has unsaved changes, or both sides changed.
  void askWithProjectChanges();
  void askWhenDiverged();

  // A download (a pull or the open of a remote project) begins, flashing `flashText`.
  void beginDownload(const juce::String& flashText);
  // The download is over: its state clears, its pending replies and polls become stale.
  void reset();
  // The window moved to another idea or project: the download is no longer tracked and its
  // reply is ignored (the window stops its progress itself).
  void abandon();
  // A lost reply: the pull may still be running in the helper; status polls follow it.
  void followThroughPolls();
  // A status poll says a pull runs: one the window did not start is followed as a lost one,
  // and a followed one gets a fresh deadline. `uploadRunning`: an upload is tracked instead.
  void pollSaysPulling(bool uploadRunning);
  // The pull is known only through status polls.
  bool followedThroughPolls() const { return inProgress && replyLost; }
  // A successful status poll ended the followed pull: its outcome is flashed, the lists catch up.
  void endFollowed(const CorvalenHelperResult& poll);

  // The download as the transfer display reads it.
  bool transferRunning() const override { return inProgress; }
  bool transferFollowed() const override { return followedThroughPolls(); }
  double transferDeadlineMs() const override { return followDeadlineMs; }
  bool cancelAsked() const override { return false; }
  void endTransfer() override { reset(); }

  // The download's state. Set only by this flow's calls: its start and reply, the window leaving
  // the download, and the cloud link's status polls (`pollSaysPulling`, `endFollowed`). Public so
  // the window's rules and tests read it; tests bring it about through those calls and answers.
  bool inProgress = false;
  bool replyLost = false;       // its reply was lost (the wait ran out, the helper went away)
  double followDeadlineMs = 0;  // a followed pull is given up when no poll says it runs by then
  uint64_t operation = 0;       // bumped whenever replies of the download so far become stale

 private:
  void applyReply(const CorvalenHelperResult& reply, const juce::String& target, bool allowUncheckpointedChanges);

  CorvalenFlowHost& host;
  CorvalenCloudCalls& cloud;
  CorvalenPublishAlternateFlow& publish;
  CorvalenTransferDisplay& display;
  CorvalenFlowClock clock;
};
