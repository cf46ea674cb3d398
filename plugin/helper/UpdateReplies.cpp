/*
 * Builds a helper result from an update reply and its HTTP status, always ending with a message to
 * show. A reply that is no object returns early with a text chosen by status alone; otherwise the
 * fields are copied and the message is settled last.
 */
#include "plugin/helper/UpdateReplies.h"

#include "plugin/helper/HelperReplies.h"
#include "plugin/runtime/HostDaw.h"

CorvalenHelperResult parseUpdateResponse(const juce::var& reply, int httpStatus) {
  CorvalenHelperResult result;
  result.httpStatus = httpStatus;
  auto* object = reply.getDynamicObject();
  if (object == nullptr) {
    result.message = httpStatus == 0     ? "Pelmo is still starting. Try again in a moment."
                     : httpStatus == 404 ? corvalenOutOfSyncReinstallText(corvalenHostDawName())
                                         : "Pelmo is unavailable";
    return result;
  }
  const auto& ok = object->getProperty("ok");
  // The type is checked because a JUCE var holding the text "true" would also convert to true.
  result.ok = httpStatus >= 200 && httpStatus <= 299 && ok.isBool() && static_cast<bool>(ok);
  // The state is copied as received; the editor decides what an unknown one means.
  result.updateState = textProperty(object, "state");
  const auto& available = object->getProperty("updateAvailable");
  result.updateAvailable = available.isBool() && static_cast<bool>(available);
  result.installedVersion = textProperty(object, "installedVersion");
  result.latestVersion = textProperty(object, "latestVersion");
  result.downloadUrl = textProperty(object, "downloadUrl");
  result.message = textProperty(object, "message");
  const auto error = textProperty(object, "error");
  // A message wins over an error, and the fixed texts below serve only when both are empty.
  if (error.isNotEmpty() && result.message.isEmpty()) result.message = error;
  if (result.message.isEmpty()) result.message = result.ok ? "Update status loaded" : "Could not check for updates";
  return result;
}
