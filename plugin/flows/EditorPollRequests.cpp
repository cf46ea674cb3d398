#include "plugin/flows/EditorPollRequests.h"

#include <chrono>
#include <thread>

#include "plugin/cloud/CloudReplies.h"
#include "plugin/cloud/LocalCloudConnection.h"
#include "plugin/helper/HelperClient.h"
#include "plugin/helper/HelperLifecycle.h"
#include "plugin/helper/HelperReplies.h"
#include "plugin/helper/HelperTransport.h"
#include "plugin/helper/UpdateReplies.h"

namespace {

juce::URL helperRoute(const char* path) { return juce::URL(corvalenHelperBaseURL() + path); }

// Sleeps in short steps so a job asked to stop ends the wait at once.
bool pause(int milliseconds) {
  const double end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
  while (juce::Time::getMillisecondCounterHiRes() < end) {
    if (corvalenCurrentJobShouldExit()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !corvalenCurrentJobShouldExit();
}

// Whether the helper's reply carried a message of its own ("message", else "error").
bool helperGaveMessage(const juce::var& reply) {
  const auto* object = reply.getDynamicObject();
  return textProperty(object, "message").isNotEmpty() || textProperty(object, "error").isNotEmpty();
}

}  // namespace

CorvalenHelperResult corvalenRequestUpdateStatus(const juce::String& installedVersion, int timeoutMs) {
  const auto sent = corvalenFetchFromProvenHelper(
      helperRoute("/updates/status").withParameter("installedVersion", installedVersion), "GET", {}, timeoutMs);
  if (!sent.sent) return sent.refusal;
  return parseUpdateResponse(sent.reply, sent.httpStatus);
}

CorvalenHelperResult corvalenRequestHelperRestart(const std::function<bool()>& restart) {
  // A program that did not prove itself is not asked to stop (it would learn the token); the
  // restart below goes on as after any other failed request.
  const auto sent = corvalenFetchFromProvenHelper(helperRoute("/helper/shutdown").withPOSTData("{}"), "POST",
                                                  "Content-Type: application/json\r\nX-Pelmo-Plugin: helper-restart\r\n",
                                                  1000);
  const int httpStatus = sent.httpStatus;
  CorvalenHelperResult shutdown;
  shutdown.httpStatus = httpStatus;
  if (const auto* object = sent.reply.getDynamicObject()) {
    shutdown.ok = httpStatus >= 200 && httpStatus <= 299 && static_cast<bool>(object->getProperty("ok"));
    shutdown.busy = httpStatus == 409 && static_cast<bool>(object->getProperty("busy"));
    shutdown.message = object->getProperty("message").toString();
  }
  if (shutdown.message.isEmpty()) {
    shutdown.message = shutdown.ok ? "Helper restart requested" : "Helper restart request failed";
  }
  // A busy helper finishes its work first. Any other answer, or none (a time-out says nothing
  // about whether it is stopping), goes on: the restart below stops nothing that still answers.
  if (shutdown.busy) return shutdown;
  if (!pause(250)) return shutdown;
  restart();
  auto result = CorvalenHelperClient::waitForHelperHealth();
  if (!result.ok && result.message.isEmpty()) result.message = "Pelmo is still starting. Try again in a moment.";
  return result;
}

CorvalenHelperResult corvalenRequestCloudStatus(const juce::String& projectRoot) {
  const auto sent = corvalenFetchFromProvenHelper(
      helperRoute("/cloud/status").withParameter("projectRoot", projectRoot), "GET", {}, 15000);
  auto result = sent.sent ? parseCloudResponse(sent.reply, sent.httpStatus) : sent.refusal;
  if (result.ok || result.remote.projectId.isNotEmpty()) return result;
  const auto local = loadLocalCloudConnection(projectRoot);
  if (local.remote.projectId.isEmpty()) return result;
  result.cloudState = CloudState::linked_refresh_failed;
  result.cloudStateName = "linked_refresh_failed";
  result.remote = local.remote;
  result.hasRemote = true;
  // The helper's own words say more than ours; the reply parser's stand-ins for a missing
  // message ("Pelmo is unavailable", "Cloud request failed") do not.
  if (!sent.sent || !helperGaveMessage(sent.reply)) {
    result.message = "Could not refresh remote status. Your saved connection is still selected.";
  }
  return result;
}
