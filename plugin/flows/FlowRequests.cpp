/*
 * Sends the flows' POST requests to the helper and turns each reply into one CorvalenHelperResult.
 * Restore, create and switch take the same path: build the JSON body, hand it to `post`, return
 * the refusal if nothing was sent, let readHelperReply sort failures from a usable object, then
 * copy the fields the flow needs and word the message. The requests share no state, so each can
 * run on a worker by itself. The change check at the end sends nothing and only reads a status
 * already loaded.
 */
#include "plugin/flows/FlowRequests.h"

#include "plugin/helper/CompactJSON.h"
#include "plugin/helper/HelperClient.h"
#include "plugin/helper/HelperIdeas.h"
#include "plugin/helper/HelperReplies.h"
#include "plugin/helper/HelperTransport.h"
#include "plugin/runtime/UserTextIsolation.h"

namespace {

const char* const jsonHeader = "Content-Type: application/json\r\n";

// POSTs the object (keys in the order they were set) to a proven helper.
CorvalenGuardedReply post(const char* path, const juce::DynamicObject::Ptr& body, int timeoutMs) {
  const auto url = juce::URL(corvalenHelperBaseURL() + path).withPOSTData(toCompactJSON(juce::var(body.get())));
  return corvalenFetchFromProvenHelper(url, "POST", jsonHeader, timeoutMs);
}

// A reply whose "idea" is absent or not an object passes null on to parseIdea, so callers test the
// returned idea's name or `current` before relying on it.
CorvalenIdea ideaOf(const juce::DynamicObject* reply) {
  return parseIdea(reply != nullptr ? reply->getProperty("idea").getDynamicObject() : nullptr);
}

}  // namespace

CorvalenHelperResult corvalenRequestRestore(const juce::String& projectRoot, const juce::String& checkpointId,
                                            const juce::String& destination) {
  juce::DynamicObject::Ptr body = new juce::DynamicObject();
  body->setProperty("projectRoot", projectRoot);
  body->setProperty("checkpointId", checkpointId);
  body->setProperty("destination", destination);
  const auto sent = post("/restore", body, 120000);
  // Without a sent request there is no reply to read, so this check has to come before
  // `sent.reply` is used.
  if (!sent.sent) return sent.refusal;
  auto read = readHelperReply(sent.reply, sent.httpStatus);
  if (read.object == nullptr) return read.result;
  read.result.shortId = textProperty(read.object, "shortId");
  // A reply with shortId "a1b2c3" gives "Restored snapshot a1b2c3"; without one the message stays
  // as readHelperReply left it.
  if (read.result.shortId.isNotEmpty()) read.result.message = "Restored snapshot " + read.result.shortId;
  return read.result;
}

CorvalenHelperResult corvalenRequestCreateIdea(const juce::String& projectRoot, const juce::String& name) {
  juce::DynamicObject::Ptr body = new juce::DynamicObject();
  body->setProperty("projectRoot", projectRoot);
  body->setProperty("name", name);
  const auto sent = post("/ideas/create", body, 120000);
  if (!sent.sent) return sent.refusal;
  // A helper that answers without JSON (404: it predates the route).
  if (!sent.reply.isObject()) return makeIdeasEndpointError(sent.httpStatus);
  auto read = readHelperReply(sent.reply, sent.httpStatus);
  if (read.object == nullptr) return read.result;
  read.result.projectRoot = textProperty(read.object, "projectRoot");
  read.result.idea = ideaOf(read.object);
  if (read.result.idea.name.isNotEmpty()) read.result.message = "Created idea " + isolatedUserText(read.result.idea.name);
  return read.result;
}

CorvalenHelperResult corvalenRequestSwitchIdea(const juce::String& projectRoot, const juce::String& ideaId) {
  juce::DynamicObject::Ptr body = new juce::DynamicObject();
  body->setProperty("projectRoot", projectRoot);
  body->setProperty("idea", ideaId);
  const auto sent = post("/ideas/switch", body, 30000);
  if (!sent.sent) return sent.refusal;
  // Tested before readHelperReply, so that a reply without a JSON object gets the ideas error
  // chosen from its HTTP status.
  if (!sent.reply.isObject()) return makeIdeasEndpointError(sent.httpStatus);
  auto read = readHelperReply(sent.reply, sent.httpStatus);
  if (read.object == nullptr) return read.result;
  read.result.idea = ideaOf(read.object);
  // The helper answers 200 with the idea as it stands also when the switch changed nothing.
  if (!read.result.idea.current) {
    // Starts from an empty result, so the idea and other fields read from the reply don't reach
    // the caller; only the HTTP status and this message do.
    CorvalenHelperResult refused;
    refused.httpStatus = sent.httpStatus;
    refused.message = "The idea did not become current.";
    return refused;
  }
  if (read.result.idea.name.isNotEmpty()) read.result.message = "Switched to " + isolatedUserText(read.result.idea.name);
  return read.result;
}

// Blank entries don't count: sentences "" and " " with no records or files give false, and one
// file with the path "Kick.wav" makes it true.
bool statusHasChanges(const CorvalenHelperResult& status) {
  // The list shows every change record and every sentence no record repeats: any of them with
  // text is a change.
  for (const auto& change : status.semanticChangeDetails) {
    if (change.text.trim().isNotEmpty()) return true;
  }
  for (const auto& text : status.semanticChanges) {
    if (text.trim().isNotEmpty()) return true;
  }
  for (const auto& file : status.fileChanges) {
    if (file.path.trim().isNotEmpty()) return true;
  }
  return false;
}
