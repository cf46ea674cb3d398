/*
 * Decides which folder the window works in and at what trust, from three sources: the open-project
 * handoff, the host's documents and the producer's choice. chooseInitial settles the folder at
 * opening without calling the window back; later changes go through use, which updates the
 * processor first and then tells the window. hostFound and hostFolder are shared by these paths:
 * while hostFound is set, followHost looks no further. Detection runs as a job whose answer may
 * also move the window.
 */
#include "plugin/editor/ProjectFolder.h"

#include "plugin/editor/EditorRequests.h"
#include "plugin/helper/HelperClient.h"
#include "plugin/helper/HelperReplies.h"
#include "plugin/helper/HelperTransport.h"
#include "plugin/host/HostProjectDetection.h"
#include "plugin/host/OpenProjectHandoff.h"

namespace corvalen_project_folder_detail {

const char* const handoffFileName = "ableton-open-handoff.json";

// GET /detect-project without a folder: the open-project handoff of the helper, if fresh.
CorvalenHelperResult detectOpenedProject() {
  const auto sent = corvalenFetchFromProvenHelper(juce::URL(corvalenHelperBaseURL() + "/detect-project"), "GET", {},
                                                  2500);
  if (!sent.sent) return sent.refusal;
  auto read = readHelperReply(sent.reply, sent.httpStatus);
  if (read.object != nullptr) fillFromObject(read.result, read.object);
  read.result.httpStatus = sent.httpStatus;
  return read.result;
}

}  // namespace corvalen_project_folder_detail

// The handoff wins over the host's open folder, and both win over the remembered one. With nothing
// remembered, no handoff and no host folder, trust stays noProjectFolder and hasFolder false.
void CorvalenProjectFolder::chooseInitial() {
  const auto remembered = processor.folder.trim();
  const auto hostOpen = detectHostProjectFolderPath(services.host->documents()).trim();
  hasFolder = false;
  trust = noProjectFolder;
  const auto handoff =
      takeOpenProjectHandoff(services.perUserFile(corvalen_project_folder_detail::handoffFileName),
                             services.clock->nowMs(), processor.instanceId, processor.madeAtMs, hostOpen, remembered);
  const auto confirmedFolder = handoff.isNotEmpty() ? handoff : hostOpen;
  if (confirmedFolder.isNotEmpty()) {
    // Set for a handoff too, so followHost does not later replace the folder just opened.
    hostFound = true;
    hostFolder = confirmedFolder;
    // setFolder forgets the folder's DAW, so it is skipped when the folder stays the same.
    if (!sameFolder(confirmedFolder, remembered)) processor.setFolder(confirmedFolder);
    trust = confirmed;
    hasFolder = true;
  } else if (remembered.isNotEmpty()) {
    trust = unverified;
    hasFolder = true;
  }
}

// Does nothing once a host folder is known; choose clears hostFound when it finds none, which
// starts the search again.
void CorvalenProjectFolder::followHost() {
  if (hostFound) return;
  const auto path = detectHostProjectFolderPath(services.host->documents()).trim();
  if (path.isEmpty()) return;
  hostFound = true;
  hostFolder = path;
  if (sameFolder(processor.folder, path)) {
    trust = confirmed;
    hasFolder = true;
    window.confirmedInPlace();
    return;
  }
  // Read before use, which overwrites both the trust and the folder. With /Songs/A remembered but
  // unverified and /Songs/B open in the host, the window moves to /Songs/B and then says that the
  // former folder is not open.
  const bool wasUnverified = trust == unverified && processor.folder.trim().isNotEmpty();
  use(path, confirmed);
  if (wasUnverified) window.notOpenInHost();
}

void CorvalenProjectFolder::use(const juce::String& folder, Trust newTrust) {
  const auto chosen = folder.trim();
  if (chosen.isEmpty()) return;
  // Compared before setFolder, because processor.folder is a reference that shows the new value
  // afterwards.
  const bool moved = !sameFolder(processor.folder, chosen);
  if (newTrust == confirmed) hostFolder = chosen;
  trust = newTrust;
  hasFolder = true;
  processor.setFolder(chosen);
  window.adopted(chosen, moved);
}

// When the host's documents show nothing now, the last known hostFolder stands in for them. With
// /Songs/Open as the host's folder, choosing /Songs/Mine keeps or restores /Songs/Open and raises
// the notice.
void CorvalenProjectFolder::choose(const juce::File& chosen) {
  const auto folder = chosen == juce::File() ? juce::String() : chosen.getFullPathName().trim();
  if (folder.isEmpty()) return;
  auto hostOpen = detectHostProjectFolderPath(services.host->documents()).trim();
  if (hostOpen.isEmpty()) hostOpen = hostFolder.trim();
  if (hostOpen.isEmpty()) {
    // Lets followHost go on looking, so a project that shows later can still confirm or replace
    // this choice.
    hostFound = false;
    use(folder, unverified);
    return;
  }
  hostFound = true;
  hostFolder = hostOpen;
  if (sameFolder(hostOpen, folder)) {
    use(folder, confirmed);
    return;
  }
  // The producer chose a folder the host does not have open: the host's folder stays.
  if (!sameFolder(hostOpen, processor.folder)) use(hostOpen, confirmed);
  window.notOpenInHost();
}

bool CorvalenProjectFolder::takeHandoffMovingThisWindow(const juce::String& detected) {
  const auto file = services.perUserFile(corvalen_project_folder_detail::handoffFileName);
  const auto handoff = readOpenProjectHandoff(file, services.clock->nowMs());
  // The file must name the folder the helper reported, and be meant for this window, before it is
  // taken; otherwise it is left for the window it belongs to.
  if (!sameFolder(handoff.targetProjectRoot, detected) ||
      !corvalenHandoffIsFor(handoff, processor.instanceId, processor.madeAtMs,
                            hostFound ? hostFolder : juce::String(), processor.folder)) {
    return false;
  }
  corvalenTakeHandoff(file, handoff);
  return true;
}

void CorvalenProjectFolder::requestDetection() {
  if (detectionInFlight || detectionAttempted) return;
  detectionInFlight = true;
  // Never cleared, so a failed or empty answer also uses up the window's one detection.
  detectionAttempted = true;
  host.runAsync([] { return corvalen_project_folder_detail::detectOpenedProject(); },
                [this](const CorvalenHelperResult& result) {
                  detectionInFlight = false;
                  const auto detected = result.projectRoot.trim();
                  if (!result.ok || detected.isEmpty()) {
                    window.detected(false);
                    return;
                  }
                  // Only an idea project opened in Ableton Live moves the window; another DAW's
                  // handoff only tells which DAW the folder belongs to. The helper answers from
                  // the handoff whoever asks, so the window moves only when the handoff is its
                  // own: it remembers the folder the producer left (or the one being opened). It
                  // takes the handoff then, so no later window of the folder left moves too.
                  if (result.source == "ableton-open-handoff" && !sameFolder(detected, processor.folder) &&
                      takeHandoffMovingThisWindow(detected)) {
                    hostFolder = detected;
                    // Stops followHost from moving the window again on the strength of the host's
                    // documents.
                    hostFound = true;
                    use(detected, confirmed);
                    host.flash("Opened idea project.", CorvalenSeverity::success, true, {});
                  }
                  // Checked after the possible move, against the folder now in use: setFolder
                  // forgets the DAW, so remembering it earlier would lose it.
                  if (result.sourceDaw.isNotEmpty() && sameFolder(processor.folder, detected)) {
                    processor.rememberDAW(result.sourceDaw);
                  }
                  window.detected(true);
                });
}

// The running pull and sync are dropped and a new generation begun before the link is reset, so
// work started for the previous state does not carry on into this one.
void CorvalenProjectFolder::restoreSavedCloudConnection() {
  cloud.pull.abandon();
  cloud.sync.reset();
  host.startNewGeneration();
  CorvalenLocalCloudConnection local;
  if (hasFolder) {
    const auto folder = processor.folder.trim();
    auto fresh = loadLocalCloudConnection(folder);
    auto& saved = processor.savedCloud;
    // The processor's copy gives way when the folder or its store root differs, or when a saved
    // link is found with other text. If none is found for the same folder and store, the kept copy
    // stays.
    if (processor.savedCloudFolder != folder || saved.storeRoot != fresh.storeRoot ||
        (fresh.found && fresh.text != saved.text)) {
      processor.savedCloudFolder = folder;
      saved = fresh;
    }
    local = saved;
  }
  // A saved connection without a project id is known to be unlinked; anything else starts as
  // checking.
  cloud.link.reset(local.remote,
                   local.found && local.remote.projectId.isEmpty() ? CloudState::unlinked : CloudState::checking);
}

void CorvalenProjectFolder::keepCloudRemote(const CorvalenCloudRemote& remote) { processor.rememberCloudRemote(remote); }
