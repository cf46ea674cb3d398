// Opening a remote project on this computer from the menu: in its known local folder when the
// helper remembers one, else downloaded into a new folder under a parent the producer chooses.
// The window keeps its own project folder either way; the opened project is another set.
#include "plugin/flows/cloud/CloudFlowSupport.h"
#include "plugin/flows/cloud/CloudFlows.h"
#include "plugin/cloud/CloudReplies.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/helper/HelperClient.h"
#include "plugin/host/PluginProcessor.h"
#include "plugin/runtime/UserTextIsolation.h"

namespace {

juce::File firstExistingFolder(const juce::String& suggested) {
  const auto trimmed = suggested.trim();
  if (juce::File::isAbsolutePath(trimmed) && juce::File(trimmed).isDirectory()) return juce::File(trimmed);
  const auto music = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("Music");
  if (music.isDirectory()) return music;
  return juce::File::getSpecialLocation(juce::File::userDesktopDirectory);
}

void finishOpenInParent(CorvalenAudioProcessorEditor& editor, const CorvalenHelperResult& result) {
  editor.pullFlow.reset();
  // The reply names the opened folder: the window's own cloud state stays as it is.
  editor.applyCloudResult(result, CorvalenAudioProcessorEditor::CloudResultOrigin::userAction, true);
  if (!result.ok) {
    editor.setFlashMessage("Could not open the remote project.", corvalenCloudColours::red, false, result.message);
  } else if (result.cloudState == CloudState::cloud_empty) {
    editor.setFlashMessage("Remote project is empty.", corvalenCloudColours::grey, true, {});
  } else if (result.warning.isNotEmpty()) {
    // The folder was made and filled, but the DAW could not be asked to open it: say so.
    editor.setFlashMessage(corvalenCloudTextWithWarnings(result.message, result.warning),
                           corvalenCloudColours::amber, false, {});
  } else {
    editor.setFlashMessage(result.projectRoot.isNotEmpty() ? "Opening remote project." : "Remote project opened.",
                           corvalenCloudColours::teal, false, {});
  }
  editor.updateSyncButton();
}

}  // namespace

void CorvalenAudioProcessorEditor::chooseCloudOpenParentFolder(const CorvalenCloudProject& project) {
  juce::Component::SafePointer<CorvalenAudioProcessorEditor> safe(this);
  cloudFolderChooser.reset();
  cloudFolderChooser = services.folderChooser->open(
      "Choose where to open the remote project", firstExistingFolder(suggestedCloudParent), "*",
      juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
      [safe, project](const juce::File& chosen) {
        auto* self = safe.getComponent();
        if (self == nullptr) return;
        const auto path = chosen == juce::File() ? juce::String() : chosen.getFullPathName();
        if (path.isEmpty()) {
          self->setFlashMessage("Open cancelled.", corvalenCloudColours::grey, true, {});
        } else {
          self->openCloudProjectInParent(project, path);
        }
        self->cloudFolderChooser.reset();
      });
}

void CorvalenAudioProcessorEditor::openCloudProjectInParent(const CorvalenCloudProject& project,
                                                            const juce::String& parentFolder) {
  if (pullFlow.inProgress || syncFlow.inProgress || cloudProjectRequestInFlight) return;
  pullFlow.beginDownload("Opening remote project...");
  const auto generation = cloudOperationGeneration;
  juce::Component::SafePointer<CorvalenAudioProcessorEditor> safe(this);
  sendCloudRequest({"/cloud/projects/open", makeOpenCloudProjectPayload(project, parentFolder),
                    corvalenCloudTransferTimeoutMs, false},
                   [safe, generation](const CorvalenHelperResult& reply) {
                     auto* self = safe.getComponent();
                     if (self == nullptr || self->cloudOperationGeneration != generation ||
                         self->resultIsForAnotherProject(reply)) {
                       return;
                     }
                     finishOpenInParent(*self, reply);
                   });
}

void CorvalenAudioProcessorEditor::openKnownLocalCloudProject(const CorvalenCloudProject& project) {
  const auto folder = project.localProjectRoot.trim();
  if (folder.isEmpty()) {
    chooseCloudOpenParentFolder(project);
    return;
  }
  const auto label = isolatedUserText(corvalenCloudProjectLabel(project));
  setFlashMessage("Opening " + label + "...", corvalenCloudColours::amber, false, {});
  CorvalenCloudRequest request{"/ableton/open-project", makeOpenAbletonProjectPayload({}, folder, {}), 5000, false};
  request.call = [folder] { return CorvalenHelperClient::openAbletonProject({}, folder, {}); };
  juce::Component::SafePointer<CorvalenAudioProcessorEditor> safe(this);
  sendCloudRequest(request, [safe, project, label](const CorvalenHelperResult& reply) {
    auto* self = safe.getComponent();
    if (self == nullptr) return;
    if (reply.ok) {
      self->setFlashMessage("Opening " + label + ".", corvalenCloudColours::teal, false, {});
      return;
    }
    self->setFlashMessage("Could not open the project.", corvalenCloudColours::red, false, reply.message);
    // A fresh copy instead.
    self->chooseCloudOpenParentFolder(project);
  });
}
