// The two polls that keep the window's picture of the outside world: the helper's health (which
// also starts the helper when nothing answers) and the project's cloud status. Both are keyed
// polls, so every window of the process shares one request and a fresh enough answer.
#include "plugin/editor/PluginEditor.h"
#include "plugin/flows/EditorPollRequests.h"
#include "plugin/helper/HelperLifecycle.h"
#include "plugin/host/PluginProcessor.h"

void CorvalenAudioProcessorEditor::requestHealth() {
  if (healthRequestInFlight || helperRestartFlow.inFlight) return;
  healthRequestInFlight = true;
  const auto helper = findHelperExecutable();
  runPoll(
      "health", 1400,
      [helper] {
        // One decision for every window: check, and start the helper only when nothing answers.
        auto& lifecycle = CorvalenHelperLifecycle::shared();
        std::lock_guard<std::mutex> lock(lifecycle.mutex);
        return lifecycle.ensureLocked(helper);
      },
      [this](const CorvalenHelperResult& result) { updateHelperStatus(result); });
}

void CorvalenAudioProcessorEditor::requestCloudStatus(bool allowCached) {
  // A request of an earlier transfer generation no longer counts: its answer will be dropped.
  const bool requestPending = cloudStatusInFlight && cloudStatusTransferGeneration == transferDisplay.generation;
  if (requestPending || cloudProjectRequestInFlight || !helperOnline || !hasProjectFolder ||
      accountFlow.state != AccountState::connected) {
    return;
  }
  const auto folder = audioProcessor.projectFolder.trim();
  if (folder.isEmpty()) return;
  cloudStatusInFlight = true;
  cloudStatusTransferGeneration = transferDisplay.generation;
  const int maxAgeMs = !allowCached ? 0 : ((syncFlow.inProgress || pullFlow.inProgress) ? 250 : 2800);
  runPoll("cloud:" + folder + ":" + accountFlow.username, maxAgeMs,
          [folder] { return corvalenRequestCloudStatus(folder); }, cloudStatusCompletion(folder));
}

CorvalenHelperCompletion CorvalenAudioProcessorEditor::cloudStatusCompletion(const juce::String& folder) {
  return [this, folder, generation = projectGeneration,
          requestGeneration = transferDisplay.generation](const CorvalenHelperResult& result) {
    // A stale reply leaves the in-flight mark: the reset or transfer that made it stale lets the
    // next request go.
    if (projectGeneration != generation || transferDisplay.generation != requestGeneration) return;
    if (!sameFolder(audioProcessor.projectFolder, folder)) return;
    cloudStatusInFlight = false;
    applyCloudResult(result, CloudResultOrigin::statusPoll, false);
  };
}
