// Uploading the project's snapshots to its remote project: the sync button's guards, the upload
// state with its progress and Cancel, the reply, and the lost reply that status polls follow for
// a bounded time because the helper's upload may still be running. A publication as alternate
// is tracked as the same upload. Message thread only.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <utility>

#include "plugin/flows/FlowHost.h"
#include "plugin/flows/cloud/CloudCalls.h"
#include "plugin/flows/cloud/TransferDisplay.h"
#include "plugin/helper/HelperResult.h"

class CorvalenSyncFlow final : public CorvalenShownTransfer {
 public:
  // An upload refused because the folder does not belong with its remote project: the reason is
  // shown and a new remote project offered (the remote-project flow's offer).
  using OfferNewRemoteProject = std::function<void(const juce::String& reason)>;

  // The upload shows through `display`.
  CorvalenSyncFlow(CorvalenFlowHost& host, CorvalenCloudCalls& cloud, CorvalenTransferDisplay& display,
                   CorvalenFlowClock clock, OfferNewRemoteProject offerNewRemoteProject = {})
      : host(host),
        cloud(cloud),
        display(display),
        clock(std::move(clock)),
        offerNewRemoteProject(std::move(offerNewRemoteProject)) {
    display.watchUpload(*this);
  }

  // Without a usable link there is nothing to sync to in safe and in every state from unlinked
  // on: the sync button opens the remote project menu instead.
  bool needsRemoteProject() const;
  // The sync button's click and the sync menu's "Sync snapshots": a guard's sentence, or the upload.
  void start();
  // The sync menu's entries: "Sync snapshots" wherever an upload can go, "Publish local
  // snapshots as alternate..." only with saved local snapshots ahead of the cloud.
  bool syncEntryEnabled() const;
  bool publishEntryEnabled() const;
  // A remote-project request, an upload, a download, an idea action or a save runs.
  bool busy() const;
  // The sync button and its menu's chevron: shown with the cloud controls; clickable with a
  // project folder and a connected account; ready, and accented, as the cloud state's row says
  // unless busy (or while the state is checked), an idea action runs or unsaved changes refuse
  // an upload. The tooltips name the first condition that fails, else the state's step.
  CorvalenSplitControlRule control() const;

  // An upload (a sync or a publication) begins; its replies carry `operation` as it is now.
  void begin();
  // An upload's reply handled here: one of another project (dropped), or one that never came
  // (the upload is then followed through status polls). False: the caller applies it.
  bool followLostReply(const CorvalenHelperResult& reply);
  // The upload is over: its state clears, its pending replies and polls become stale.
  void reset();
  // The window moved to another idea: the upload is no longer shown and its reply is ignored.
  void abandon();
  // A status poll says an upload runs: one the window did not start is followed as a lost one,
  // and a followed one gets a fresh deadline.
  void pollSaysSyncing();
  // The upload is known only through status polls (its reply was lost, or it was never ours).
  bool followedThroughPolls() const { return replyLost && !awaitingReply; }
  // A successful status poll ended the followed upload in `state`: its outcome is flashed.
  void endFollowed(const CorvalenHelperResult& poll, CloudState state);
  // A refused or failed upload: an error, its summary with its details, kept until replaced.
  void showFailure(const CorvalenHelperResult& reply);

  // Cancelling was asked for: the flash says so, with Cancel disabled.
  void cancelling();

  // The upload as the transfer display reads it.
  bool transferRunning() const override { return inProgress; }
  bool transferFollowed() const override { return followedThroughPolls(); }
  double transferDeadlineMs() const override { return followDeadlineMs; }
  bool cancelAsked() const override { return cancelRequested; }
  void endTransfer() override { reset(); }

  // The upload's state. Set only by this flow's calls: its start and reply (`begin`,
  // `followLostReply`, `reset`), the window leaving the upload, the cloud link's status polls
  // (`pollSaysSyncing`, `endFollowed`) and Cancel (`cancelling`; the cancel flow clears
  // `cancelRequested` when the cancel's reply comes). Public so the window's rules and tests read
  // it; tests bring it about through those calls and answers.
  bool inProgress = false;
  bool awaitingReply = false;
  bool replyLost = false;
  bool cancelRequested = false;
  CorvalenHelperResult lostReply;  // the reply that was lost, for the failure it may explain
  double followDeadlineMs = 0;     // a followed upload is given up when no poll says it runs by then
  uint64_t operation = 0;          // bumped whenever replies of the upload so far become stale
  // A synced project's page, which the window offers (with Copy) once `projectLinkTicks` of its
  // timer ticks have passed after the sync's own flash; a newer flash drops it. Set by the sync's
  // reply, counted down and dropped by the window.
  juce::String projectLink;
  int projectLinkTicks = 0;
  void dropProjectLink() {
    projectLink = {};
    projectLinkTicks = 0;
  }

 private:
  CorvalenFlowHost& host;
  CorvalenCloudCalls& cloud;
  CorvalenTransferDisplay& display;
  CorvalenFlowClock clock;
  OfferNewRemoteProject offerNewRemoteProject;
};
