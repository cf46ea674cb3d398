// Checking for a newer release (on opening, when the helper comes online, every 240 ticks) and
// installing it on the producer's click: the helper downloads, verifies and installs; after that
// the update button restarts the DAW and no further check runs in this window.
#include "plugin/editor/PluginEditor.h"
#include "plugin/flows/FlowColours.h"
#include "plugin/flows/ReleaseManifest.h"
#include "plugin/helper/HelperClient.h"
#include "plugin/helper/HelperLifecycle.h"
#include "plugin/helper/HelperTransport.h"
#include "plugin/helper/UpdateReplies.h"

namespace {

CorvalenHelperResult installLatestRelease(const juce::File& helper, const juce::String& installedVersion) {
  CorvalenHelperResult running;
  {
    auto& lifecycle = CorvalenHelperLifecycle::shared();
    std::lock_guard<std::mutex> lock(lifecycle.mutex);
    running = lifecycle.ensureLocked(helper);
  }
  if (!running.ok) running = CorvalenHelperClient::waitForHelperHealth();
  if (!running.ok) {
    running.message = "Pelmo is still starting. Try again in a moment.";
    return running;
  }
  auto* body = new juce::DynamicObject();
  body->setProperty("installedVersion", installedVersion);
  int httpStatus = 0;
  const auto reply = fetchJSON(
      juce::URL(corvalenHelperBaseURL() + "/updates/install").withPOSTData(juce::JSON::toString(juce::var(body), true)),
      "POST", "Content-Type: application/json\r\nX-Pelmo-Plugin: rytysa-mqrfsbj\r\n", 300000, httpStatus, false);
  return parseUpdateResponse(reply, httpStatus);
}

}  // namespace

void CorvalenAudioProcessorEditor::requestUpdateStatus() {
  if (updateStatusInFlight || updateInstallInFlight || updateRestartRequired) return;
  updateStatusInFlight = true;
  updateCheckTicks = 0;
  runAsync([] { return corvalenCheckForUpdate(corvalenPluginVersion); },
           [this](const CorvalenHelperResult& result) {
             updateStatusInFlight = false;
             if (updateRestartRequired) return;
             updateAvailable = result.ok && result.updateAvailable;
             latestVersion = result.latestVersion;
             updateDownloadUrl = result.downloadUrl;
             if (updateAvailable && updateDownloadUrl.trim().isEmpty()) updateDownloadUrl = corvalenReleaseDownloadPage();
             updateUpdateButton();
           });
}

void CorvalenAudioProcessorEditor::queueUpdateInstall(const juce::File& helper, const juce::String& installedVersion) {
  runAsync([helper, installedVersion] { return installLatestRelease(helper, installedVersion); },
           [this](const CorvalenHelperResult& result) {
             updateInstallInFlight = false;
             if (!result.ok) {
               setFlashMessage(result.message, corvalenFlash::red, false, "Could not install the Pelmo update.");
             } else if (result.updateState == "restart_required") {
               updateAvailable = false;
               updateRestartRequired = true;
               if (result.latestVersion.isNotEmpty()) latestVersion = result.latestVersion;
               setFlashMessage("Restart your DAW for the updated version.", corvalenFlash::teal, false, {});
             } else {
               updateAvailable = result.updateAvailable;
               setFlashMessage(result.message.substring(0, 90), corvalenFlash::grey, false, {});
             }
             updateUpdateButton();
           });
}
