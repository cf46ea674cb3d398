// The project folder's link to a remote project as the window knows it, and the one way a cloud
// reply changes it: the linked remote, the state the helper last reported for it, and the
// sentence that explains that state (the remote label's tooltip shows it). A reply of another
// project is dropped, a freshly confirmed sync is shielded from stale polls, one or two failed
// polls are treated as noise, and an upload or a pull the window did not start (or whose reply
// was lost) is adopted, or ended when it is followed through polls only. The window reads the
// state for the remote label and the sync controls; the remote-project flows read the link and
// note why the helper refused one. Message thread only.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

#include "plugin/flows/FlowHost.h"
#include "plugin/flows/cloud/CloudCalls.h"
#include "plugin/flows/cloud/PullFlow.h"
#include "plugin/flows/cloud/SyncFlow.h"
#include "plugin/flows/cloud/TransferDisplay.h"
#include "plugin/helper/HelperResult.h"

class CorvalenCloudLink {
 public:
  // Where the link a reply leaves is kept for the next window (the processor's saved fields).
  using KeepRemote = std::function<void(const CorvalenCloudRemote& remote)>;
  // A flow's own reply (not a poll's) ends the remote-project request that may run.
  using FlowReplyArrived = std::function<void()>;

  CorvalenCloudLink(CorvalenFlowHost& host, CorvalenFlowClock clock, CorvalenSyncFlow& sync, CorvalenPullFlow& pull,
                    CorvalenTransferDisplay& display, KeepRemote keepRemote = {},
                    FlowReplyArrived flowReplyArrived = {});

  // Applies a cloud reply of `origin`; a reply of another project changes nothing.
  void apply(const CorvalenHelperResult& reply, CorvalenCloudReplyOrigin origin);
  // A successful upload confirmed an up-to-date state now: stale polls are ignored for a while.
  void rememberConfirmedSync(const CorvalenHelperResult& reply);
  // A snapshot was saved locally: a linked project has something new to upload (its warning
  // goes), until the polls answer.
  void markAfterLocalSnapshot();
  // Another project folder: the link saved with it, checked by the next poll.
  void reset(const CorvalenCloudRemote& remote, CloudState state);

  // The link's state, changed only by the link's own calls: `apply` (every cloud reply, the
  // status poll's among them), `rememberConfirmedSync`, `markAfterLocalSnapshot` and `reset`
  // (another project folder). Besides, the remote-project flow words `message` (why the helper
  // refused a link) and the window clears `confirmedAtMs` when an upload starts. Public so the
  // window's rules read it; tests read it, and bring it about with the helper's replies.
  CloudState state = CloudState::checking;
  juce::String stateName = "checking";
  juce::String message;
  CorvalenCloudRemote remote;
  // When an upload last confirmed an up-to-date state (the wrapping millisecond counter, 0: none).
  uint32_t confirmedAtMs = 0;
  // Failed status polls in a row that were not applied.
  int pollFailures = 0;

 private:
  // The wrapping millisecond counter of the flows' clock, never 0 (which means "none").
  uint32_t counterMs() const;

  CorvalenFlowHost& host;
  CorvalenFlowClock clock;
  CorvalenSyncFlow& sync;
  CorvalenPullFlow& pull;
  CorvalenTransferDisplay& display;
  KeepRemote keepRemote;
  FlowReplyArrived flowReplyArrived;
};

// The link kept after a reply: the reply's own link; none after a successful "unlinked"; else
// the current one.
CorvalenCloudRemote corvalenCloudRemoteAfterResult(const CorvalenCloudRemote& current,
                                                   const CorvalenHelperResult& result);
