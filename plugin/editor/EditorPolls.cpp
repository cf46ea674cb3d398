// The results the window applies outside its own flows (the cloud result, the account and its
// picture) and the hand-over of the actions that live in CorvalenEditorWorkflows. The window's
// polls and flows are in plugin/flows/.
#include "plugin/account/AccountSession.h"
#include "plugin/account/AvatarLoader.h"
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

void CorvalenAudioProcessorEditor::applyAccountResult(const CorvalenHelperResult& result) {
  accountStateName = result.accountStateName;
  accountState = result.accountState;
  accountDisplayName = result.displayName;
  accountUsername = result.username;
  accountEmail = result.primaryEmail;
  accountAvatarUrl = result.avatarUrl;
  if (auto cache = accountSession->avatarCache()) {
    cache->select(accountAvatarUrl);
    accountAvatar = cache->image();
  }
  accountMessage = result.accountMessage;
  accountLoginId = result.loginId;
  accountBrowserUrl = result.browserUrl;
  accountStateConfirmed = accountState != AccountState::checking && accountState != AccountState::remembered;
  accountSignInPending = accountState == AccountState::connecting;
  updateConnectionPill();
  updateRemoteLabel();
  updateSyncButton();
  updatePullButton();
  requestCloudStatus(true);
  requestAccountAvatar();
}

void CorvalenAudioProcessorEditor::requestAccountAvatar() {
  auto cache = accountSession->avatarCache();
  const auto url = accountAvatarUrl.trim();
  if (cache == nullptr || url.isEmpty()) return;
  juce::Component::SafePointer<CorvalenAudioProcessorEditor> editor(this);
  cache->request(url, [url] { return loadAccountAvatar(url); }, [editor, url](juce::Image picture) {
    auto* self = editor.getComponent();
    if (self == nullptr || self->accountAvatarUrl.trim() != url) return;
    self->accountAvatar = picture;
    self->updateConnectionPill();
    self->publishWebState();
  });
}

void CorvalenAudioProcessorEditor::handleIdeaSelection() { workflows->handleIdeaSelection(*this); }

void CorvalenAudioProcessorEditor::showConnectionInfo() { workflows->showConnectionInfo(*this); }

void CorvalenAudioProcessorEditor::showRemoteProjectMenu() { workflows->showRemoteProjectMenu(*this); }

void CorvalenAudioProcessorEditor::showCloudProjectOptions() { workflows->showCloudProjectOptions(*this); }

void CorvalenAudioProcessorEditor::showCloudSyncMenu() { workflows->showCloudSyncMenu(*this); }

void CorvalenAudioProcessorEditor::startCloudPull() { workflows->startCloudPull(*this); }

void CorvalenAudioProcessorEditor::showCloudPullMenu() { workflows->showCloudPullMenu(*this); }

void CorvalenAudioProcessorEditor::cancelCloudSync() { workflows->cancelCloudSync(*this); }
