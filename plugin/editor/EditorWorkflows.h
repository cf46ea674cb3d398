// The user's actions that the window starts but that live in flows of their own (saving,
// restoring, ideas, account, updates, remote projects and transfers). The editor checks each
// action's guards, shows its first flash and hands over here; a flow runs its helper work on the
// work queue and applies its result to the editor on the message thread. Every flow that the
// editor marked in flight (the save and restore flows' `inFlight`, the update flow's `installInFlight`)
// clears that mark when it ends.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

#include "plugin/helper/HelperResult.h"

class CorvalenAudioProcessorEditor;

class CorvalenEditorWorkflows {
 public:
  virtual ~CorvalenEditorWorkflows() = default;

  virtual void saveSnapshot(CorvalenAudioProcessorEditor& editor, const juce::String& folder,
                            const juce::String& note) = 0;
  virtual void installUpdate(CorvalenAudioProcessorEditor& editor, const juce::File& helper,
                             const juce::String& installedVersion) = 0;
  // The restore destination chooser answered (an empty file: cancelled).
  virtual void runRestore(CorvalenAudioProcessorEditor& editor, const juce::String& checkpointId,
                          const juce::String& folder, int64_t generation, const juce::File& destination) = 0;
  virtual void handleIdeaSelection(CorvalenAudioProcessorEditor& editor) = 0;
  virtual void showConnectionInfo(CorvalenAudioProcessorEditor& editor) = 0;
  virtual void showRemoteProjectMenu(CorvalenAudioProcessorEditor& editor) = 0;
  virtual void showCloudProjectOptions(CorvalenAudioProcessorEditor& editor) = 0;
  virtual void showCloudSyncMenu(CorvalenAudioProcessorEditor& editor) = 0;
  virtual void startCloudPull(CorvalenAudioProcessorEditor& editor) = 0;
  virtual void showCloudPullMenu(CorvalenAudioProcessorEditor& editor) = 0;
  virtual void cancelCloudSync(CorvalenAudioProcessorEditor& editor) = 0;
};

// The flows: every action runs the editor's own flow (plugin/flows/, plugin/flows/cloud/).
std::unique_ptr<CorvalenEditorWorkflows> corvalenBasicWorkflows();
