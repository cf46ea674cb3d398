// The one result record of every request the plug-in makes to the helper, and the records
// nested in it. A worker thread fills one value, the work queue carries it by value to the
// message thread; plain value types with JUCE's reference-counted texts, so copies are cheap
// and may be read on different threads at once.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

enum class AccountState : int {
  checking = 0,
  connected,
  connecting,
  remembered,
  offline,
  local_only,
  signed_out,
  signing_out,
  auth_expired,
  revoked,
  error,
  notSet,  // 11: a name the table does not list
};

enum class CloudState : int {
  linked = 0,
  empty,
  first_push,
  remote_has_history,
  synced,
  pulled,
  safe,
  local_ahead,
  remote_newer,
  diverged,
  incompatible,
  uncheckpointed_changes,
  sync_incomplete,
  pull_incomplete,
  sync_cancelled,
  syncing,
  pulling,
  linked_refresh_failed,
  unlinked,
  checking,
  error,
  cloud_empty,
  conversion_unavailable,
  no_pending_remote,
  remote_missing,
  remote_unavailable,
  notSet,  // 26
};

// The cloud holds the folder's work: nothing to upload or to pull.
inline bool cloudStateIsUpToDate(CloudState state) {
  return state == CloudState::synced || state == CloudState::pulled || state == CloudState::safe;
}

// The states in which the folder has work to upload, or an upload to try again.
inline bool cloudStateOffersSync(CloudState state) {
  switch (state) {
    case CloudState::linked:
    case CloudState::first_push:
    case CloudState::local_ahead:
    case CloudState::sync_incomplete:
    case CloudState::sync_cancelled:
    case CloudState::linked_refresh_failed:
    case CloudState::error:
      return true;
    default:
      return false;
  }
}

template <typename State>
struct CorvalenStateName {
  State value;
  const char* name;
};

extern const CorvalenStateName<AccountState> accountStateNames[11];
extern const CorvalenStateName<CloudState> cloudStateNames[26];

namespace corvalenStateDetail {

// Exact, case-sensitive lookup in table order; any other text (the empty one too) gives the
// table size, which is each enumeration's not-set value.
template <typename State, std::size_t N>
State parseState(const CorvalenStateName<State> (&table)[N], const juce::String& name) {
  for (const auto& entry : table) {
    if (name == entry.name) return entry.value;
  }
  return static_cast<State>(N);
}

// The table's name for a state; the not-set value has none and gives the empty text.
template <typename State, std::size_t N>
juce::String stateName(const CorvalenStateName<State> (&table)[N], State state) {
  for (const auto& entry : table) {
    if (entry.value == state) return entry.name;
  }
  return {};
}

}  // namespace corvalenStateDetail

struct CorvalenCloudRemote {
  juce::String projectId, ownerUsername, projectSlug, projectName, projectUrl, visibility;
};

struct CorvalenCloudProject {
  juce::String projectId, ownerUsername, projectSlug, projectName, projectUrl, localProjectRoot,
      visibility;
};

struct CorvalenCloudProgress {
  bool present = false;
  juce::String stage, direction, currentObjectName, stageDetail;
  int32_t stageCompleted = 0, stageTotal = 0;
  int64_t completedBytes = 0, totalBytes = 0;
  int32_t completedObjects = 0, totalObjects = 0, retryCount = 0, planAttempt = 0,
          resumeAttempt = 0;
};

struct CorvalenFileChange {
  juce::String path, change, oldBlob, newBlob;
  int64_t oldSize = 0, newSize = 0;
};

struct CorvalenSemanticChange {
  juce::String text, trackName;
  int32_t trackNumber = 0;
  juce::var automation;  // shared with copies; never modified after parsing

  // "Track 3 · Bass" (the name only when there is one); empty without a positive track number.
  juce::String trackLabel() const;
};

struct CorvalenHistoryEntry {
  juce::String id, shortId, message, createdAt;
  int32_t files = 0;
  bool changesLoaded = false;
  juce::Array<CorvalenFileChange> fileChanges;
  juce::StringArray semanticChanges;
  juce::Array<CorvalenSemanticChange> semanticChangeDetails;
  juce::StringArray parseErrors;
};

struct CorvalenIdea {
  juce::String id, name, projectRoot;
  bool current = false;
};

struct CorvalenHelperResult {
  juce::String requestProjectRoot;
  int64_t requestGeneration = 0;
  bool ok = false;
  int32_t httpStatus = 0;
  juce::String message;
  bool busy = false;
  juce::String helperApiVersion;
  juce::String shortId, projectRoot, name, source, sourceDaw;
  juce::String accountStateName;
  AccountState accountState = AccountState::notSet;
  juce::String accountMessage, displayName, username, primaryEmail, avatarUrl, loginId, browserUrl;
  juce::String cloudStateName;
  CloudState cloudState = CloudState::notSet;
  juce::String warning, errorDetails, projectUrl, suggestedParent;
  bool showProjectUrl = false;
  bool updateAvailable = false;
  juce::String updateState, installedVersion, latestVersion, downloadUrl;
  int32_t syncedCheckpoints = 0, downloadedObjects = 0;
  bool hasRemote = false;
  CorvalenCloudRemote remote;
  CorvalenCloudProgress progress;
  juce::Array<CorvalenCloudProject> projects;
  juce::String latestId, shortLatestId;
  juce::Array<CorvalenFileChange> fileChanges;
  juce::StringArray semanticChanges;
  juce::Array<CorvalenSemanticChange> semanticChangeDetails;
  juce::StringArray parseErrors;
  // What a save left out (a checkpoint's reply) or would leave out (a status) and why, one
  // sentence each.
  juce::StringArray notices;
  juce::Array<CorvalenHistoryEntry> checkpoints;
  juce::Array<CorvalenIdea> ideas;
  CorvalenIdea idea;
  // With a status: the stamp of the project's idea files (ideasStamp), so the window learns of
  // an idea made elsewhere without asking for the list on every poll.
  juce::String ideasStamp;
};
