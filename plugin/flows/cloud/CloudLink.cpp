// The one way a cloud reply changes the window's cloud state (CloudLink.h).
#include "plugin/flows/cloud/CloudLink.h"

#include <utility>

#include "plugin/cloud/CloudProgress.h"
#include "plugin/flows/SaveFlow.h"
#include "plugin/flows/cloud/CloudFlows.h"

namespace {

constexpr uint32_t freshSuccessWindowMs = 8000;

// A stale poll right after a confirmed sync says one of these while the helper's cache catches up.
bool staleAfterSuccess(CloudState state) {
  return cloudStateOffersSync(state) || state == CloudState::syncing;
}

CloudState effectiveState(const CorvalenHelperResult& result) {
  // A reply that names no state is judged by its outcome alone: success means no link, failure
  // means an error.
  if (result.cloudStateName.isEmpty()) return result.ok ? CloudState::unlinked : CloudState::error;
  return result.cloudState;
}

}  // namespace

CorvalenCloudRemote corvalenCloudRemoteAfterResult(const CorvalenCloudRemote& current,
                                                   const CorvalenHelperResult& result) {
  // Tested first, so a remote carried by the reply wins even when the reply failed.
  if (result.hasRemote) return result.remote;
  if (result.ok && effectiveState(result) == CloudState::unlinked) return {};
  return current;
}

CorvalenCloudLink::CorvalenCloudLink(CorvalenFlowHost& host, CorvalenFlowClock clock, CorvalenSyncFlow& sync,
                                     CorvalenPullFlow& pull, CorvalenTransferDisplay& display, KeepRemote keepRemote,
                                     FlowReplyArrived flowReplyArrived)
    : host(host),
      clock(std::move(clock)),
      sync(sync),
      pull(pull),
      display(display),
      keepRemote(std::move(keepRemote)),
      flowReplyArrived(std::move(flowReplyArrived)) {}

uint32_t CorvalenCloudLink::counterMs() const {
  // Going through 64 bits keeps the low 32 bits of a large clock value, so 4294967301 becomes 5. A
  // counter of exactly 0 is moved to 1.
  const auto counter = static_cast<uint32_t>(static_cast<uint64_t>(clock()));
  return counter == 0 ? 1u : counter;
}

void CorvalenCloudLink::apply(const CorvalenHelperResult& result, CorvalenCloudReplyOrigin origin) {
  using Origin = CorvalenCloudReplyOrigin;
  // Runs before the project test, so a flow's reply for another project still ends the running
  // request although it changes no state.
  if (origin != Origin::statusPoll && flowReplyArrived) flowReplyArrived();
  if (corvalenCloudResultIsForAnotherProject(result, host.projectFolder(), host.generation())) {
    host.flowStateChanged();
    return;
  }
  if (result.ok) pollFailures = 0;
  const auto next = effectiveState(result);
  if (origin == Origin::sync && result.cloudStateName.isNotEmpty() && result.ok && cloudStateIsUpToDate(next)) {
    confirmedAtMs = counterMs();
  }

  if (origin == Origin::statusPoll) {
    // The guard works only while the held state is still up to date; once another reply has
    // changed it, polls are taken as they come.
    if (confirmedAtMs != 0 && cloudStateIsUpToDate(state)) {
      // Unsigned subtraction stays right when the counter wraps: confirmed at 4294967290 and read
      // at 10 gives 16.
      const uint32_t elapsed = counterMs() - confirmedAtMs;
      if (elapsed < freshSuccessWindowMs) {
        if (staleAfterSuccess(next)) return;
      } else {
        confirmedAtMs = 0;
      }
    }
    // A poll that reports a running transfer adopts it; a successful poll that reports neither
    // kind ends a transfer followed through polls, the pull being looked at first.
    if (result.ok && next == CloudState::syncing) {
      sync.pollSaysSyncing();
      display.followFoundTransfer("upload", result.progress.present);
    } else if (result.ok && next == CloudState::pulling) {
      // A pull the window did not start (or no longer waits for) is followed as a lost upload is.
      if (!pull.inProgress && !sync.inProgress) display.progress.reset();
      pull.pollSaysPulling(sync.inProgress);
      if (pull.inProgress) display.followFoundTransfer("download", result.progress.present);
    } else if (pull.followedThroughPolls()) {
      // A failed poll does not tell how the transfer ended, so it goes on being followed and the
      // held state stays.
      if (!result.ok) return;
      pull.endFollowed(result);
    } else if (sync.followedThroughPolls()) {
      if (!result.ok) return;
      // A followed upload has no reply of its own to start the stale-poll guard, so the poll that
      // ends it does.
      rememberConfirmedSync(result);
      sync.endFollowed(result, next);
    }
  }

  // Comes after the poll branches, so a transfer adopted just above can take its progress from the
  // same reply.
  if ((sync.inProgress || pull.inProgress) && result.progress.present) display.apply(result.progress);

  const bool otherRemote = result.hasRemote && result.remote.projectId != remote.projectId;
  const bool success = result.ok;
  if (origin == Origin::statusPoll) {
    if (!result.ok) {
      // These failures are applied at once because they report a changed link, or because the held
      // state is already failing or not yet known and needs no protection from noise.
      const bool applyNow = corvalenCloudStateIsUnavailableLinkedProject(result.cloudStateName) || otherRemote ||
                            state == CloudState::linked_refresh_failed || state == CloudState::checking ||
                            state == CloudState::error;
      // The counter is read before it is raised: failures that find 0 and 1 are dropped, and the
      // third finds 2 and is applied. A failure applied at once does not count.
      if (!applyNow && pollFailures++ < 2) {
        host.flowStateChanged();
        return;
      }
    }
  } else if (otherRemote || (result.ok && next == CloudState::unlinked)) {
    // Another remote project (or none): what the window holds of the old one is stale.
    host.startNewGeneration();
    const auto facts = host.facts();
    if (facts.historyShown && facts.helperOnline && facts.hasProjectFolder) host.refresh(corvalenPoll::history);
  }

  state = next;
  // Without a name in the reply, the name is looked up from the derived state, so `state` and
  // `stateName` agree.
  stateName = result.cloudStateName.isNotEmpty() ? result.cloudStateName
                                                 : corvalenStateDetail::stateName(cloudStateNames, next);
  // A success takes the reply's warning even when it is empty, which clears the sentence of an
  // earlier failure.
  message = success ? result.warning : result.message;
  remote = corvalenCloudRemoteAfterResult(remote, result);
  // A failed reply without a remote leaves the link as it was, so there is nothing new to keep.
  if ((success || result.hasRemote) && keepRemote) keepRemote(remote);
  host.flowStateChanged();
}

void CorvalenCloudLink::rememberConfirmedSync(const CorvalenHelperResult& result) {
  if (result.cloudStateName.isNotEmpty() && result.ok && cloudStateIsUpToDate(result.cloudState)) {
    confirmedAtMs = counterMs();
  }
}

void CorvalenCloudLink::markAfterLocalSnapshot() {
  const auto next = corvalenCloudStateAfterLocalSnapshot(remote.projectId.isNotEmpty(), stateName, state);
  // No value means a local snapshot does not alter this state, so the guard and the message stay
  // too.
  if (!next) return;
  // The confirmed sync does not cover the new snapshot, so polls must count again at once.
  confirmedAtMs = 0;
  if (*next != state) {
    state = *next;
    stateName = corvalenStateDetail::stateName(cloudStateNames, *next);
  }
  message = {};
  host.flowStateChanged();
}

void CorvalenCloudLink::reset(const CorvalenCloudRemote& saved, CloudState savedState) {
  // Nothing of the previous folder may carry over: an old guard could hide the new folder's polls,
  // and a failure count of 2 would let its first failed poll through.
  message = {};
  confirmedAtMs = 0;
  pollFailures = 0;
  remote = saved;
  state = savedState;
  stateName = corvalenStateDetail::stateName(cloudStateNames, savedState);
}
