/*
 * Turns a helper reply into the result record in a fixed order: HTTP status, state and message,
 * identity, then defaults for what is still empty. Message and error codes share one wording
 * function, and the reply's message takes precedence over its error.
 */
#include "plugin/account/AccountReplies.h"

#include "plugin/helper/HelperReplies.h"

juce::String humanizeAccountMessage(const juce::String& text) {
  const auto trimmed = text.trim();
  if (trimmed == "connection_failed") return "Connection failed";
  if (trimmed == "access_denied") return "Access denied";
  if (trimmed == "invalid_request") return "Invalid request";
  if (!trimmed.containsChar('_')) return trimmed;
  const auto spaced = trimmed.replaceCharacter('_', ' ');
  // Only the first character changes: "already Fine_text" becomes "Already Fine text", and
  // "_leading" becomes " leading" because its first character is now a blank.
  return spaced.substring(0, 1).toUpperCase() + spaced.substring(1);
}

CorvalenHelperResult parseAccountResponse(const juce::var& reply, int httpStatus) {
  CorvalenHelperResult result;
  result.httpStatus = httpStatus;
  auto* object = reply.getDynamicObject();
  // An array or unreadable JSON ends here even at status 200, with ok false and an empty state
  // name.
  if (object == nullptr) {
    result.message = "Pelmo is unavailable";
    return result;
  }
  // The reply's own "ok" is not read: the status alone decides.
  result.ok = httpStatus >= 200 && httpStatus <= 299;
  result.accountStateName = textProperty(object, "state");
  result.accountState = corvalenStateDetail::parseState(accountStateNames, result.accountStateName);
  result.accountMessage = humanizeAccountMessage(textProperty(object, "message"));
  result.loginId = textProperty(object, "loginId");
  result.browserUrl = textProperty(object, "browserUrl");
  if (result.accountMessage.isNotEmpty()) result.message = result.accountMessage;
  if (auto* account = object->getProperty("account").getDynamicObject()) {
    result.displayName = textProperty(account, "displayName");
    result.username = textProperty(account, "username");
    result.primaryEmail = textProperty(account, "primaryEmail");
    result.avatarUrl = textProperty(account, "avatarUrl");
  }
  const auto error = humanizeAccountMessage(textProperty(object, "error"));
  if (error.isNotEmpty() && result.message.isEmpty()) result.message = error;
  // Tests the received name, not the parsed state, so an unknown name such as "Connected" is kept
  // and not turned into local_only.
  if (result.accountStateName.isEmpty()) {
    result.accountState = result.ok ? AccountState::local_only : AccountState::error;
    result.accountStateName = result.ok ? "local_only" : "error";
  }
  if (result.message.isEmpty()) result.message = result.ok ? "Account status loaded" : "Helper request failed";
  return result;
}
