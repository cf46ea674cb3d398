// Opening a remote project on this computer from the menu: in its known local folder when the
// helper remembers one, else downloaded into a new folder under a parent the producer chooses.
// The window keeps its own project folder either way; the opened project is another set.
#include "plugin/cloud/CloudReplies.h"
#include "plugin/flows/cloud/CloudFlows.h"
#include "plugin/flows/cloud/RemoteProjectFlow.h"
#include "plugin/helper/HelperClient.h"
#include "plugin/runtime/UserTextIsolation.h"

namespace {

juce::File firstExistingFolder(const juce::String& suggested) {
  const auto trimmed = suggested.trim();
  if (juce::File::isAbsolutePath(trimmed) && juce::File(trimmed).isDirectory()) return juce::File(trimmed);
  const auto music = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("Music");
  if (music.isDirectory()) return music;
  return juce::File::getSpecialLocation(juce::File::userDesktopDirectory);
}

}  // namespace

void CorvalenRemoteProjectFlow::chooseOpenParent(const CorvalenCloudProject& project) {
  host.chooseFolder(CorvalenChooserSlot::cloud, "Choose where to open the remote project",
                    firstExistingFolder(suggestedParent),
                    juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                    [this, project](const juce::File& chosen) {
                      const auto path = chosen == juce::File() ? juce::String() : chosen.getFullPathName();
                      if (path.isEmpty()) {
                        host.flash("Open cancelled.", CorvalenSeverity::neutral, true, {});
                      } else {
                        openInParent(project, path);
                      }
                    });
}

void CorvalenRemoteProjectFlow::openInParent(const CorvalenCloudProject& project, const juce::String& parentFolder) {
  if (pull.inProgress || sync.inProgress || requestRunning) return;
  // Tracked as the pull's download: its progress, and one download at a time.
  pull.beginDownload("Opening remote project...");
  const auto stamp = pull.operation;
  cloud.send({"/cloud/projects/open", makeOpenCloudProjectPayload(project, parentFolder),
                         corvalenCloudTransferTimeoutMs, false},
                        [this, stamp](const CorvalenHelperResult& reply) {
                          if (pull.operation != stamp || host.resultIsForAnotherProject(reply)) return;
                          finishOpenInParent(reply);
                        });
}

void CorvalenRemoteProjectFlow::finishOpenInParent(const CorvalenHelperResult& reply) {
  pull.reset();
  // The reply names the opened folder: the window's own cloud state stays as it is.
  cloud.apply(reply, CorvalenCloudReplyOrigin::userAction);
  if (!reply.ok) {
    host.flash("Could not open the remote project.", CorvalenSeverity::error, false, reply.message);
  } else if (reply.cloudState == CloudState::cloud_empty) {
    host.flash("Remote project is empty.", CorvalenSeverity::neutral, true, {});
  } else if (reply.warning.isNotEmpty()) {
    // The folder was made and filled, but the DAW could not be asked to open it: say so.
    host.flash(corvalenCloudTextWithWarnings(reply.message, reply.warning), CorvalenSeverity::warning, false, {});
  } else {
    host.flash(reply.projectRoot.isNotEmpty() ? "Opening remote project." : "Remote project opened.",
               CorvalenSeverity::success, false, {});
  }
  host.flowStateChanged();
}

void CorvalenRemoteProjectFlow::openKnownLocal(const CorvalenCloudProject& project) {
  const auto folder = project.localProjectRoot.trim();
  if (folder.isEmpty()) {
    chooseOpenParent(project);
    return;
  }
  const auto label = isolatedUserText(corvalenCloudProjectLabel(project));
  host.flash("Opening " + label + "...", CorvalenSeverity::warning, false, {});
  CorvalenCloudRequest request{"/ableton/open-project", makeOpenAbletonProjectPayload({}, folder, {}), 5000, false};
  request.call = [folder] { return CorvalenHelperClient::openAbletonProject({}, folder, {}); };
  cloud.send(request, [this, project, label](const CorvalenHelperResult& reply) {
    if (reply.ok) {
      host.flash("Opening " + label + ".", CorvalenSeverity::success, false, {});
      return;
    }
    host.flash("Could not open the project.", CorvalenSeverity::error, false, reply.message);
    // A fresh copy instead.
    chooseOpenParent(project);
  });
}
