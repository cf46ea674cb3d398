// The update check and install: the release manifest read here, the install done by the helper.
#include "plugin/flows/UpdateFlow.h"

#include "plugin/flows/EditorPollRequests.h"
#include "plugin/flows/ReleaseManifest.h"
#include "plugin/helper/HelperClient.h"
#include "plugin/helper/HelperLifecycle.h"
#include "plugin/helper/HelperTransport.h"
#include "plugin/helper/ReleaseVersion.h"
#include "plugin/helper/UpdateReplies.h"

namespace {

// Makes sure a helper runs (started when nothing answers): ok when it is healthy.
CorvalenHelperResult runningHelper(const juce::File& helper) {
  CorvalenHelperResult running;
  {
    auto& lifecycle = CorvalenHelperLifecycle::shared();
    std::lock_guard<std::mutex> lock(lifecycle.mutex);
    running = lifecycle.ensureLocked(helper);
  }
  if (!running.ok) running = CorvalenHelperClient::waitForHelperHealth();
  return running;
}

// The helper went away while it installed. Killed before its swap, the producer keeps the plug-in
// they had (the next helper removes what it had unpacked); killed after it, the new release is in
// place and loads at the DAW's next start. The helper, started again, says which (putting right
// first what the killed install left) before the producer is told anything. Its status fetches the
// release manifest (up to 5 s) when nothing is installed: the question waits longer than that.
CorvalenHelperResult afterLostInstall(const juce::File& helper, const juce::String& installedVersion) {
  (void)runningHelper(helper);
  auto status = corvalenRequestUpdateStatus(installedVersion, 10000);
  if (status.ok && status.updateState == "restart_required") return status;
  CorvalenHelperResult interrupted;
  // Only the helper's own update reply says what is installed.
  interrupted.message = status.updateState.isNotEmpty()
                            ? "The Pelmo update was interrupted. Nothing was changed."
                            : "The Pelmo update was interrupted, and Pelmo could not check whether it was installed. "
                              "Reopen your DAW to load the installed version.";
  return interrupted;
}

CorvalenHelperResult installLatestRelease(const juce::File& helper, const juce::String& installedVersion) {
  auto running = runningHelper(helper);
  if (!running.ok) {
    running.message = "Pelmo is still starting. Try again in a moment.";
    return running;
  }
  auto* body = new juce::DynamicObject();
  body->setProperty("installedVersion", installedVersion);
  const auto sent = corvalenFetchFromProvenHelper(
      juce::URL(corvalenHelperBaseURL() + "/updates/install").withPOSTData(juce::JSON::toString(juce::var(body), true)),
      "POST", "Content-Type: application/json\r\nX-Pelmo-Plugin: rytysa-mqrfsbj\r\n", 300000);
  if (!sent.sent) return sent.refusal;
  // The helper was running, then no answer came: it went away while it installed.
  if (sent.httpStatus == 0 && !sent.reply.isObject()) return afterLostInstall(helper, installedVersion);
  return parseUpdateResponse(sent.reply, sent.httpStatus);
}

}  // namespace

void CorvalenUpdateFlow::check() {
  if (checking || installing || restartDue) return;
  checking = true;
  checkTicks = 0;
  host.runAsync([] { return corvalenCheckForUpdate(corvalenPluginVersion); },
                [this](const CorvalenHelperResult& result) {
                  checking = false;
                  if (restartDue) return;
                  offered = result.ok && result.updateAvailable;
                  latest = result.latestVersion;
                  download = result.downloadUrl;
                  if (offered && download.trim().isEmpty()) download = corvalenReleaseDownloadPage();
                  host.flowStateChanged();
                });
}

void CorvalenUpdateFlow::tick() {
  if (checkTicks++ >= 239 && !restartDue) check();
}

bool CorvalenUpdateFlow::click() {
  if (!offered) return false;
  installing = true;
  host.flash("Installing Pelmo update...", CorvalenSeverity::warning, false, {});
  return true;
}

void CorvalenUpdateFlow::install(const juce::File& helper, const juce::String& installedVersion) {
  host.runAsync([helper, installedVersion] { return installLatestRelease(helper, installedVersion); },
                [this](const CorvalenHelperResult& result) {
                  installing = false;
                  if (!result.ok) {
                    host.flash(result.message, CorvalenSeverity::error, false, "Could not install the Pelmo update.");
                  } else if (result.updateState == "restart_required") {
                    offered = false;
                    restartDue = true;
                    if (result.latestVersion.isNotEmpty()) latest = result.latestVersion;
                    host.flash("Restart your DAW for the updated version.", CorvalenSeverity::success, false, {});
                  } else {
                    offered = result.updateAvailable;
                    host.flash(result.message.substring(0, 90), CorvalenSeverity::neutral, false, {});
                  }
                  host.flowStateChanged();
                });
}

void CorvalenUpdateFlow::withdrawOffer() {
  offered = false;
  download = {};
}
