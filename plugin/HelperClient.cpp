/*
 * Asks the helper for its health and judges the reply in stages: no JSON object, then a non-empty
 * "error" text, then the status and "ok", and last the API version. Each failing stage returns
 * with its own message and with the HTTP status already set.
 */
#include "plugin/HelperClient.h"

#include "plugin/HelperTransport.h"

CorvalenHelperResult CorvalenHelperClient::checkHealth() {
  int status = 0;
  const auto reply = fetchJSON(juce::URL(corvalenHelperBaseURL() + "/health"), "GET", {}, 700,
                               status, false);
  CorvalenHelperResult result;
  result.httpStatus = status;
  auto* object = reply.getDynamicObject();
  if (object == nullptr) {
    result.message = "Pelmo is unavailable";
    return result;
  }
  const auto& error = object->getProperty("error");
  if (error.isString() && error.toString().isNotEmpty()) {
    result.message = error.toString();
    return result;
  }
  const auto& ok = object->getProperty("ok");
  if (status >= 200 && status <= 299 && ok.isBool() && static_cast<bool>(ok)) {
    result.ok = true;
    result.helperApiVersion = object->getProperty("helperApiVersion").toString();
    result.message = "Helper online";
    // The reported version is stored before the comparison, so the caller still sees which version
    // answered on a mismatch.
    if (result.helperApiVersion != corvalenHelperApiVersion) {
      result.ok = false;
      result.message = "Pelmo helper is out of sync.";
    }
    return result;
  }
  result.message = "Helper request failed";
  return result;
}
