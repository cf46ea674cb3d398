// The cloud result the window applies outside its own flows, and the hand-over of the actions
// that live in CorvalenEditorWorkflows. The window's polls and flows are in plugin/flows/.
#include "plugin/editor/PluginEditor.h"
#include "plugin/host/PluginProcessor.h"

void CorvalenAudioProcessorEditor::applyCloudResult(const CorvalenHelperResult& result, CloudResultOrigin,
                                                    bool endsProjectRequest) {
  if (endsProjectRequest) cloudProjectRequestInFlight = false;
  if (result.cloudState != CloudState::notSet) {
    cloudState = result.cloudState;
    cloudStateName = result.cloudStateName;
  } else {
    cloudState = result.ok ? CloudState::unlinked : CloudState::error;
    cloudStateName = corvalenStateDetail::stateName(cloudStateNames, cloudState);
  }
  cloudStateMessage = result.message.isNotEmpty() ? result.message : result.warning;
  if (result.hasRemote || result.remote.projectId.isNotEmpty()) {
    cloudRemote = result.remote;
    audioProcessor.rememberCloudRemote(cloudRemote);
  }
  if (result.ok) {
    cloudStatusFailureCount = 0;
    cloudStateConfirmedAtMs = juce::Time::getMillisecondCounter();
  } else {
    ++cloudStatusFailureCount;
  }
  updateRemoteLabel();
  updateSyncButton();
  updateSaveButton();
  updateRestoreButton();
  updateIdeaSelector();
}

void CorvalenAudioProcessorEditor::handleIdeaSelection() { workflows->handleIdeaSelection(*this); }

void CorvalenAudioProcessorEditor::showConnectionInfo() { workflows->showConnectionInfo(*this); }

void CorvalenAudioProcessorEditor::showRemoteProjectMenu() { workflows->showRemoteProjectMenu(*this); }

void CorvalenAudioProcessorEditor::showCloudProjectOptions() { workflows->showCloudProjectOptions(*this); }

void CorvalenAudioProcessorEditor::showCloudSyncMenu() { workflows->showCloudSyncMenu(*this); }

void CorvalenAudioProcessorEditor::startCloudPull() { workflows->startCloudPull(*this); }

void CorvalenAudioProcessorEditor::showCloudPullMenu() { workflows->showCloudPullMenu(*this); }

void CorvalenAudioProcessorEditor::cancelCloudSync() { workflows->cancelCloudSync(*this); }
