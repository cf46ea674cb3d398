// The window's cloud link brought to a state the way the product brings it there: the helper's
// /cloud/status reply as the helper writes it, read by the reply parser every cloud reply goes
// through, and applied as the cloud status poll applies its answer. Tests reach the link's state,
// remote and message this way instead of writing the link's fields.
#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <utility>

#include "plugin/cloud/CloudReplies.h"
#include "plugin/flows/cloud/CloudLink.h"
#include "plugin/testing/EditorProbe.h"

namespace pelmo_testing {

// The helper's /cloud/status reply: ok, the state's name as the helper words it, the remote the
// folder is linked to (left out without a project id, as the helper leaves it out), and a warning
// when there is one.
inline std::string cloudStatusReply(const juce::String& stateName, const CorvalenCloudRemote& remote = {},
                                    const juce::String& warning = {}) {
  auto* reply = new juce::DynamicObject();
  reply->setProperty("ok", true);
  reply->setProperty("state", stateName);
  if (warning.isNotEmpty()) reply->setProperty("warning", warning);
  if (remote.projectId.isNotEmpty()) {
    auto* linked = new juce::DynamicObject();
    linked->setProperty("projectId", remote.projectId);
    for (const auto& [key, value] : {std::pair{"ownerUsername", remote.ownerUsername},
                                     {"projectSlug", remote.projectSlug}, {"projectName", remote.projectName},
                                     {"projectUrl", remote.projectUrl}, {"visibility", remote.visibility}}) {
      if (value.isNotEmpty()) linked->setProperty(key, value);
    }
    reply->setProperty("remote", juce::var(linked));
  }
  return juce::JSON::toString(juce::var(reply), true).toStdString();
}
inline std::string cloudStatusReply(CloudState state, const CorvalenCloudRemote& remote = {},
                                    const juce::String& warning = {}) {
  return cloudStatusReply(corvalenStateDetail::stateName(cloudStateNames, state), remote, warning);
}

// The cloud status poll's answer `json` (with `httpStatus`) arrives in `editor`.
inline void answerCloudStatus(CorvalenAudioProcessorEditor& editor, const std::string& json, int httpStatus = 200) {
  probe(editor).applyCloudReply(parseCloudResponse(juce::JSON::parse(juce::String(json)), httpStatus),
                                CorvalenCloudReplyOrigin::statusPoll);
}

// The poll answers that the folder is in `state`, linked to `remote`, with `warning`. A reply
// that names no remote leaves the link's remote as it was; the helper drops a link by answering
// unlinked, so that answer comes first where the link has a remote and `remote` is none.
inline void answerCloudStatus(CorvalenAudioProcessorEditor& editor, CloudState state,
                              const CorvalenCloudRemote& remote = {}, const juce::String& warning = {}) {
  if (remote.projectId.isEmpty() && state != CloudState::unlinked &&
      probe(editor).cloudLink().remote.projectId.isNotEmpty()) {
    answerCloudStatus(editor, cloudStatusReply(CloudState::unlinked));
  }
  answerCloudStatus(editor, cloudStatusReply(state, remote, warning));
}

// The link in `state` with `remote`, as the window comes to it: checking is no answer of the
// helper but the state of a folder's saved link before its first poll (the window resets the link
// to it when it comes to the folder); every other state is the poll's answer.
inline void showCloudState(CorvalenAudioProcessorEditor& editor, CloudState state, const CorvalenCloudRemote& remote) {
  if (state == CloudState::checking) {
    probe(editor).resetCloudLink(remote, state);
  } else {
    answerCloudStatus(editor, state, remote);
  }
}

// A remote project known by its id alone, as the tests that only need a link name it.
inline CorvalenCloudRemote remoteProject(const juce::String& projectId) {
  CorvalenCloudRemote remote;
  remote.projectId = projectId;
  return remote;
}

}  // namespace pelmo_testing
