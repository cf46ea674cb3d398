// The plug-in's side of the helper's /cloud routes: every cloud reply (the POST replies, the
// cloud status and the project list) read into one CorvalenHelperResult, the POST requests, and
// the sync, cancel and link bodies. No state; requests block their worker thread up to the
// time-out and never throw.
#pragma once

#include "plugin/helper/HelperResult.h"

// Reads any /cloud reply with the status fetchJSON reported. A reply that is not a JSON object
// is "Pelmo is unavailable"; any other reply is read whole, also on a failing status, so a failed
// operation still carries its state, message, remote and progress. `ok` needs both a 2xx status
// and "ok" true; "error" only words the message.
CorvalenHelperResult parseCloudResponse(const juce::var& reply, int httpStatus);

// A reply of which nothing was received (the window's wait ran out, the helper went away): the
// transfer may still be running in the helper.
inline bool corvalenCloudReplyLost(const CorvalenHelperResult& reply) { return !reply.ok && reply.httpStatus == 0; }

// The flash text of a transfer that ended with warnings the producer must read (snapshots kept
// in an idea of their own, a project that could not be opened): the reply's message followed by
// them, or the warnings alone where they begin by restating the message.
inline juce::String corvalenCloudTextWithWarnings(const juce::String& message, const juce::String& warning) {
  const auto said = message.trim().trimCharactersAtEnd(".");
  if (said.isEmpty() || warning.startsWith(said)) return warning;
  return message.trim() + " " + warning;
}

// Fills `remote` and `hasRemote` from a store link record or a project summary; the long keys
// ("projectId", "projectSlug", "projectName") win over the short ones. Null does nothing.
void fillCloudRemote(CorvalenHelperResult& result, const juce::DynamicObject* object);

// Sends `body` as JSON to the helper route `path` ("/cloud/sync", ...) with `method` (a GET sends
// no body) and reads the reply.
CorvalenHelperResult requestCloudJSON(const juce::String& method, const juce::String& path, const juce::String& body,
                                      int timeoutMs);

// {"projectRoot": projectRoot}: the body of /cloud/sync and /cloud/sync/cancel.
juce::String makeSyncCloudProjectPayload(const juce::String& projectRoot);

// {"projectRoot": projectRoot, "name": name}: the body of /cloud/publish-alternate.
juce::String makePublishCloudAlternatePayload(const juce::String& projectRoot, const juce::String& name);

// The body of /cloud/pull: "projectRoot", "openAfterPull" true, "destination" only when not blank,
// "allowUncheckpointedChanges" only when true, in that order.
juce::String makeCloudPullPayload(const juce::String& projectRoot, const juce::String& destination,
                                  bool allowUncheckpointedChanges);

// The body of /cloud/projects/create: "projectRoot", "name" (as typed), "visibility" "private",
// and the creating window's token, which a pending project keeps so only that window claims it.
juce::String makeCreateCloudProjectPayload(const juce::String& projectRoot, const juce::String& name,
                                           const juce::String& claimToken);

// The body of /cloud/projects/claim-pending: "projectRoot" and the claiming window's token.
juce::String makeClaimPendingCloudProjectPayload(const juce::String& projectRoot, const juce::String& claimToken);

// The body of /cloud/projects/link: "projectRoot", "projectId", "ownerUsername", "projectSlug",
// "confirmIncompatible".
juce::String makeLinkCloudProjectPayload(const juce::String& projectRoot, const juce::String& projectId,
                                         const juce::String& ownerUsername, const juce::String& projectSlug,
                                         bool confirmIncompatible);

// The body of /cloud/projects/open: the project's "projectId", "ownerUsername" and "projectSlug"
// as listed, and "parentFolder" trimmed.
juce::String makeOpenCloudProjectPayload(const CorvalenCloudProject& project, const juce::String& parentFolder);
