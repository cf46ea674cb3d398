/*
 * Translates between the JSON of the helper's cloud routes and the plug-in's own types.
 * requestCloudJSON sends a request through corvalenFetchFromProvenHelper and hands the reply to
 * parseCloudResponse, which fills one CorvalenHelperResult with the help of the readers for the
 * remote, the project list and the journal. The payload functions only build request bodies as
 * compact JSON and send nothing, so a body is made first and then passed to requestCloudJSON.
 */
#include "plugin/cloud/CloudReplies.h"

#include "plugin/helper/CompactJSON.h"
#include "plugin/helper/HelperClient.h"
#include "plugin/helper/HelperIdeas.h"
#include "plugin/helper/HelperReplies.h"
#include "plugin/helper/HelperTransport.h"

namespace {

// A flag is set only by JSON true.
bool boolProperty(const juce::DynamicObject& object, const char* key) {
  const auto& value = object.getProperty(key);
  // The type is tested first because the cast alone would also accept the number 1 or the text
  // "true".
  return value.isBool() && static_cast<bool>(value);
}

// Null when the key is missing or holds something other than an object. The pointer is borrowed
// from the parent object, so it must not be used after the reply is released.
const juce::DynamicObject* objectProperty(const juce::DynamicObject& object, const char* key) {
  return object.getProperty(key).getDynamicObject();
}

// The first of two keys whose text is not empty.
juce::String textOrFallback(const juce::DynamicObject* object, const char* key, const char* fallback) {
  const auto text = textProperty(object, key);
  return text.isNotEmpty() ? text : textProperty(object, fallback);
}

juce::Array<CorvalenCloudProject> readProjects(const juce::var& value) {
  juce::Array<CorvalenCloudProject> projects;
  const auto* elements = value.getArray();
  if (elements == nullptr) return projects;
  for (const auto& element : *elements) {
    const auto* object = element.getDynamicObject();
    // A malformed element is skipped rather than failing the list: a string, an object without an
    // id and a complete object together yield one project.
    if (object == nullptr) continue;
    CorvalenCloudProject project;
    // List entries prefer the short keys, while fillCloudRemote prefers the long ones. The order
    // matters only when an object carries both with different texts.
    project.projectId = textOrFallback(object, "id", "projectId");
    project.ownerUsername = textProperty(object, "ownerUsername");
    project.projectSlug = textOrFallback(object, "slug", "projectSlug");
    project.projectName = textOrFallback(object, "name", "projectName");
    project.projectUrl = textProperty(object, "projectUrl");
    project.localProjectRoot = textProperty(object, "localProjectRoot");
    project.visibility = textProperty(object, "visibility");
    if (project.projectId.isNotEmpty()) projects.add(project);
  }
  return projects;
}

CorvalenCloudProgress readJournal(const juce::DynamicObject* journal) {
  CorvalenCloudProgress progress;
  if (journal == nullptr) return progress;
  // Set for any journal object, even an empty one, so a caller can tell a journal of zeros from no
  // journal at all.
  progress.present = true;
  progress.stage = textProperty(journal, "stage");
  progress.direction = textProperty(journal, "direction");
  progress.currentObjectName = textProperty(journal, "currentObjectName");
  progress.stageDetail = textProperty(journal, "stageDetail");
  progress.stageCompleted = int32Property(journal, "stageCompleted");
  progress.stageTotal = int32Property(journal, "stageTotal");
  progress.completedObjects = int32Property(journal, "completedObjects");
  progress.totalObjects = int32Property(journal, "totalObjects");
  progress.retryCount = int32Property(journal, "retryCount");
  progress.planAttempt = int32Property(journal, "planAttempt");
  progress.resumeAttempt = int32Property(journal, "resumeAttempt");
  progress.completedBytes = int64Property(journal, "completedBytes");
  progress.totalBytes = int64Property(journal, "totalBytes");
  return progress;
}

}  // namespace

void fillCloudRemote(CorvalenHelperResult& result, const juce::DynamicObject* object) {
  // Leaves the remote and hasRemote as they were, so a reply that names no project keeps the
  // result's defaults.
  if (object == nullptr) return;
  auto& remote = result.remote;
  remote.projectId = textOrFallback(object, "projectId", "id");
  remote.ownerUsername = textProperty(object, "ownerUsername");
  remote.projectSlug = textOrFallback(object, "projectSlug", "slug");
  remote.projectName = textOrFallback(object, "projectName", "name");
  remote.projectUrl = textProperty(object, "projectUrl");
  remote.visibility = textProperty(object, "visibility");
  // Only the id decides this. A remote with a name and URL but no id still has those fields filled
  // while hasRemote is false.
  result.hasRemote = remote.projectId.isNotEmpty();
}

CorvalenHelperResult parseCloudResponse(const juce::var& reply, int httpStatus) {
  CorvalenHelperResult result;
  result.httpStatus = httpStatus;
  const auto* object = reply.getDynamicObject();
  // Covers a reply that is no JSON object, whatever its status. Apart from the status and this
  // message, the result keeps its defaults.
  if (object == nullptr) {
    result.message = "Pelmo is unavailable";
    return result;
  }
  const bool statusOk = httpStatus >= 200 && httpStatus <= 299;
  // Both must agree: a 200 reply without "ok" is a failure, and so is a 500 reply that says "ok":
  // true.
  result.ok = statusOk && boolProperty(*object, "ok");

  // The raw name is kept beside the parsed state, so text checks such as
  // corvalenCloudStateIsUnavailableLinkedProject can still work on it.
  result.cloudStateName = textProperty(object, "state");
  result.cloudState = corvalenStateDetail::parseState(cloudStateNames, result.cloudStateName);

  result.message = textProperty(object, "message");
  result.warning = textProperty(object, "warning");
  result.errorDetails = textProperty(object, "errorDetails");
  result.projectUrl = textProperty(object, "projectUrl");
  result.suggestedParent = textProperty(object, "suggestedParent");
  result.showProjectUrl = boolProperty(*object, "showProjectUrl");
  result.syncedCheckpoints = int32Property(object, "syncedCheckpoints");
  result.downloadedObjects = int32Property(object, "downloadedObjects");

  // "project" is read only when "remote" is missing or not an object; a remote object without an
  // id does not fall back to it.
  if (const auto* remote = objectProperty(*object, "remote")) {
    fillCloudRemote(result, remote);
  } else {
    fillCloudRemote(result, objectProperty(*object, "project"));
  }
  // Has to follow fillCloudRemote, which supplies the URL used here. A URL at the top level of the
  // reply wins over the remote's.
  if (result.projectUrl.isEmpty()) result.projectUrl = result.remote.projectUrl;

  result.projectRoot = textProperty(object, "targetProjectRoot");
  result.idea = parseIdea(objectProperty(*object, "idea"));
  result.projects = readProjects(object->getProperty("projects"));
  result.progress = readJournal(objectProperty(*object, "journal"));

  const auto error = textProperty(object, "error");
  // A message takes precedence over an error, and either one passes through
  // projectFolderErrorMessage. The error text is therefore seen only when the reply has no
  // message.
  if (result.message.isNotEmpty()) {
    result.message = projectFolderErrorMessage(result.message);
  } else if (error.isNotEmpty()) {
    result.message = projectFolderErrorMessage(error);
  }
  // Runs last, so it also covers a text that came back empty from the step above. An empty object
  // with status 200 ends as "Cloud request failed", because "ok" is not set.
  if (result.message.isEmpty()) result.message = result.ok ? "Cloud status loaded" : "Cloud request failed";
  return result;
}

CorvalenHelperResult requestCloudJSON(const juce::String& method, const juce::String& path, const juce::String& body,
                                      int timeoutMs) {
  // Cloud requests and replies name project folders: like every such request, they go to a
  // proven helper only.
  auto url = juce::URL(corvalenHelperBaseURL() + path);
  // Compared exactly, so only upper-case "POST" attaches the body and the JSON content type; with
  // another method the body is ignored.
  const bool post = method == "POST";
  if (post) url = url.withPOSTData(body);
  const auto sent = corvalenFetchFromProvenHelper(url, method, post ? "Content-Type: application/json\r\n" : "",
                                                  timeoutMs);
  // When nothing was sent, the refusal is already a complete result and goes back unchanged,
  // without passing through parseCloudResponse.
  if (!sent.sent) return sent.refusal;
  return parseCloudResponse(sent.reply, sent.httpStatus);
}

juce::String makeSyncCloudProjectPayload(const juce::String& projectRoot) {
  // The Ptr holds a reference that juce::var then shares, so the object lives until the text is
  // made and is freed on return. The other payload functions work the same way.
  juce::DynamicObject::Ptr body = new juce::DynamicObject();
  body->setProperty("projectRoot", projectRoot);
  return toCompactJSON(juce::var(body.get()));
}

juce::String makePublishCloudAlternatePayload(const juce::String& projectRoot, const juce::String& name) {
  juce::DynamicObject::Ptr body = new juce::DynamicObject();
  body->setProperty("projectRoot", projectRoot);
  body->setProperty("name", name);
  return toCompactJSON(juce::var(body.get()));
}

juce::String makeCloudPullPayload(const juce::String& projectRoot, const juce::String& destination,
                                  bool allowUncheckpointedChanges) {
  juce::DynamicObject::Ptr body = new juce::DynamicObject();
  body->setProperty("projectRoot", projectRoot.trim());
  body->setProperty("openAfterPull", true);
  // A blank destination leaves the key out instead of sending an empty text; " /Music " is sent as
  // "/Music".
  if (destination.trim().isNotEmpty()) body->setProperty("destination", destination.trim());
  // Sent only when true, so the helper sees either true or no key, unlike confirmIncompatible in
  // the link payload, which is sent either way.
  if (allowUncheckpointedChanges) body->setProperty("allowUncheckpointedChanges", true);
  return toCompactJSON(juce::var(body.get()));
}

juce::String makeLinkCloudProjectPayload(const juce::String& projectRoot, const juce::String& projectId,
                                         const juce::String& ownerUsername, const juce::String& projectSlug,
                                         bool confirmIncompatible) {
  juce::DynamicObject::Ptr body = new juce::DynamicObject();
  body->setProperty("projectRoot", projectRoot);
  body->setProperty("projectId", projectId);
  body->setProperty("ownerUsername", ownerUsername);
  body->setProperty("projectSlug", projectSlug);
  body->setProperty("confirmIncompatible", confirmIncompatible);
  return toCompactJSON(juce::var(body.get()));
}

juce::String makeCreateCloudProjectPayload(const juce::String& projectRoot, const juce::String& name,
                                           const juce::String& claimToken) {
  juce::DynamicObject::Ptr body = new juce::DynamicObject();
  body->setProperty("projectRoot", projectRoot);
  body->setProperty("name", name);
  // Visibility is fixed here, so callers cannot create a project with another one through this
  // payload.
  body->setProperty("visibility", "private");
  // Uses the same key as makeClaimPendingCloudProjectPayload, which sends a token with the project
  // root but no name.
  body->setProperty("claimToken", claimToken);
  return toCompactJSON(juce::var(body.get()));
}

juce::String makeClaimPendingCloudProjectPayload(const juce::String& projectRoot, const juce::String& claimToken) {
  juce::DynamicObject::Ptr body = new juce::DynamicObject();
  body->setProperty("projectRoot", projectRoot);
  body->setProperty("claimToken", claimToken);
  return toCompactJSON(juce::var(body.get()));
}

// Only the three identifying fields of the project are sent; its name, URL and local root stay
// out. The parent folder is trimmed and, unlike the pull destination, sent even when empty.
juce::String makeOpenCloudProjectPayload(const CorvalenCloudProject& project, const juce::String& parentFolder) {
  juce::DynamicObject::Ptr body = new juce::DynamicObject();
  body->setProperty("projectId", project.projectId);
  body->setProperty("ownerUsername", project.ownerUsername);
  body->setProperty("projectSlug", project.projectSlug);
  body->setProperty("parentFolder", parentFolder.trim());
  return toCompactJSON(juce::var(body.get()));
}
