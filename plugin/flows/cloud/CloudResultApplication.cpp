// The one way a cloud reply changes the editor's cloud state: drops replies of another project,
// shields a freshly confirmed sync from stale polls, treats one or two failed polls as noise,
// adopts an upload or a pull the editor did not start (or whose reply was lost) and ends one it
// follows through polls only.
#include "plugin/flows/cloud/CloudFlows.h"
#include "plugin/cloud/CloudProgress.h"
#include "plugin/editor/EditorCloudSupport.h"
#include "plugin/editor/EditorRequests.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/host/PluginProcessor.h"

namespace {

// Compared with a strict less-than: a poll 7999 ms after the confirmation is still shielded, one
// at 8000 ms is not.
constexpr uint32_t freshSuccessWindowMs = 8000;

// A stale poll right after a confirmed sync says one of these while the helper's cache catches up.
bool staleAfterSuccess(CloudState state) {
  return cloudStateOffersSync(state) || state == CloudState::syncing;
}

// A reply without a state name carries no usable cloudState, so the outcome decides: success reads
// as unlinked, failure as error.
CloudState effectiveState(const CorvalenHelperResult& result) {
  if (result.cloudStateName.isEmpty()) return result.ok ? CloudState::unlinked : CloudState::error;
  return result.cloudState;
}

}  // namespace

// Two independent checks: the stamp of the request, skipped when its generation is 0, and the root
// the reply itself names, skipped when empty. A reply with neither is taken as belonging to this
// project.
bool corvalenCloudResultIsForAnotherProject(const CorvalenHelperResult& result, const juce::String& projectFolder,
                                            int64_t projectGeneration) {
  const auto folder = projectFolder.trim();
  if (result.requestGeneration != 0 &&
      (result.requestGeneration != projectGeneration ||
       (result.requestProjectRoot != folder && !sameFolder(result.requestProjectRoot, folder)))) {
    return true;
  }
  return result.projectRoot.isNotEmpty() && !sameFolder(result.projectRoot, folder);
}

// A remote in the reply wins even when the reply failed. Without one, a successful unlinked clears
// the link, and anything else, a failed unlinked included, keeps it.
CorvalenCloudRemote corvalenCloudRemoteAfterResult(const CorvalenCloudRemote& current,
                                                   const CorvalenHelperResult& result) {
  if (result.hasRemote) return result.remote;
  if (result.ok && effectiveState(result) == CloudState::unlinked) return {};
  return current;
}

void CorvalenAudioProcessorEditor::applyCloudResult(const CorvalenHelperResult& result, CloudResultOrigin origin,
                                                    bool endsCloudAction) {
  // Cleared before the project check, because a reply dropped there has still ended its action;
  // otherwise the flag would stay set.
  if (endsCloudAction) cloudProjectRequestInFlight = false;
  if (corvalenCloudResultIsForAnotherProject(result, audioProcessor.projectFolder, projectGeneration)) {
    updateSyncButton();
    return;
  }
  if (result.ok) cloudStatusFailureCount = 0;
  const auto state = effectiveState(result);
  if (origin == CloudResultOrigin::sync && result.cloudStateName.isNotEmpty() && result.ok && cloudStateIsUpToDate(state)) {
    cloudStateConfirmedAtMs = corvalenCloudMillisecondCounter(*this);
  }

  if (origin == CloudResultOrigin::statusPoll) {
    if (cloudStateConfirmedAtMs != 0 && cloudStateIsUpToDate(cloudState)) {
      // Unsigned arithmetic survives a counter wrap: confirmed at 4294967000 and read at 704 gives
      // 1000 ms.
      const uint32_t elapsed = corvalenCloudMillisecondCounter(*this) - cloudStateConfirmedAtMs;
      if (elapsed < freshSuccessWindowMs) {
        // Leaves before the adoption below, so a stale syncing poll cannot bring back the upload
        // that has just finished.
        if (staleAfterSuccess(state)) return;
      } else {
        cloudStateConfirmedAtMs = 0;
      }
    }
    if (result.ok && state == CloudState::syncing) {
      syncFlow.pollSaysSyncing();
      transferDisplay.followFoundTransfer("upload", result.progress.present);
    } else if (result.ok && state == CloudState::pulling) {
      // A pull the window did not start (or no longer waits for) is followed as a lost upload is.
      if (!pullFlow.inProgress && !syncFlow.inProgress) resetCloudProgress();
      pullFlow.pollSaysPulling(syncFlow.inProgress);
      if (pullFlow.inProgress) transferDisplay.followFoundTransfer("download", result.progress.present);
    } else if (pullFlow.followedThroughPolls()) {
      // A failed poll says nothing about the transfer, so following goes on; the failure is not
      // counted as noise either.
      if (!result.ok) return;
      pullFlow.endFollowed(result);
    } else if (syncFlow.followedThroughPolls()) {
      if (!result.ok) return;
      // The origin here is statusPoll, so the sync branch above did not stamp the confirmation;
      // this poll is what confirms the followed upload.
      rememberSuccessfulCloudSyncResult(result);
      syncFlow.endFollowed(result, state);
    }
  }

  if ((syncFlow.inProgress || pullFlow.inProgress) && result.progress.present) {
    transferDisplay.apply(result.progress);
  }

  // Must be worked out before cloudRemote is replaced below, or the two ids would always match.
  const bool otherRemote = result.hasRemote && result.remote.projectId != cloudRemote.projectId;
  bool success = result.ok;
  if (origin == CloudResultOrigin::statusPoll) {
    if (!result.ok) {
      const bool applyNow = corvalenCloudStateIsUnavailableLinkedProject(result.cloudStateName) || otherRemote ||
                            cloudState == CloudState::linked_refresh_failed || cloudState == CloudState::checking ||
                            cloudState == CloudState::error;
      // The count is raised after the comparison: failures one and two see 0 and 1 and are held
      // back, the third sees 2 and is applied. When applyNow is true the count is not touched.
      if (!applyNow && cloudStatusFailureCount++ < 2) {
        updateSyncButton();
        return;
      }
    }
  } else if (otherRemote || (result.ok && state == CloudState::unlinked)) {
    // Replies stamped with the previous generation are dropped from here on. A poll under way may
    // be one of them, which is why its in-flight flag is cleared below.
    ++projectGeneration;
    snapshotHistory.followProject();
    if (viewMode == history) {
      showHistoryTable();
      if (helperOnline && hasProjectFolder) requestHistory();
    }
    cloudStatusPoll.inFlight = false;
  }

  cloudState = state;
  cloudStateName = result.cloudStateName.isNotEmpty() ? result.cloudStateName
                                                      : corvalenStateDetail::stateName(cloudStateNames, state);
  cloudStateMessage = success ? result.warning : result.message;
  cloudRemote = corvalenCloudRemoteAfterResult(cloudRemote, result);
  // A failure that names no remote leaves the saved link as it was.
  if (success || result.hasRemote) audioProcessor.rememberCloudRemote(cloudRemote);
  updateRemoteLabel();
  updateSyncButton();
}

void CorvalenAudioProcessorEditor::rememberSuccessfulCloudSyncResult(const CorvalenHelperResult& result) {
  if (result.cloudStateName.isNotEmpty() && result.ok && cloudStateIsUpToDate(result.cloudState)) {
    cloudStateConfirmedAtMs = corvalenCloudMillisecondCounter(*this);
  }
}
