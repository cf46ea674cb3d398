// A workflows fake that records each hand-over as one line ("save <folder> <note>", "idea",
// "sync-menu" ...), so tests see which flow a click or a page action started.
#pragma once

#include <juce_core/juce_core.h>

#include "plugin/editor/EditorWorkflows.h"
#include "plugin/editor/PluginEditor.h"

namespace pelmo_testing {

// Stands in for the real workflows: each override drops the editor it is given, does no work and
// appends one string to the caller's list, so the order of entries is the order of the calls. The
// words are the test's vocabulary and differ from some method names: "account" stands for the
// connection info and "sync" for the project options.
class RecordingWorkflows final : public CorvalenEditorWorkflows {
 public:
  // Keeps a reference, not a copy: the array must outlive this object, and the test can read it
  // after handing the fake over.
  explicit RecordingWorkflows(juce::StringArray& calls) : calls(calls) {}
  void saveSnapshot(CorvalenAudioProcessorEditor&, const juce::String& folder, const juce::String& note) override {
    calls.add("save " + folder + " " + note);
  }
  void installUpdate(CorvalenAudioProcessorEditor&, const juce::File&, const juce::String& version) override {
    calls.add("install " + version);
  }
  // Only the destination's last path component is recorded, so a line does not depend on where the
  // temporary folder lies.
  void runRestore(CorvalenAudioProcessorEditor&, const juce::String& id, const juce::String& folder, int64_t generation,
                  const juce::File& destination) override {
    calls.add("restore " + id + " " + folder + " " + juce::String(generation) + " " + destination.getFileName());
  }
  void handleIdeaSelection(CorvalenAudioProcessorEditor&) override { calls.add("idea"); }
  void showConnectionInfo(CorvalenAudioProcessorEditor&) override { calls.add("account"); }
  void showRemoteProjectMenu(CorvalenAudioProcessorEditor&) override { calls.add("remote"); }
  void showCloudProjectOptions(CorvalenAudioProcessorEditor&) override { calls.add("sync"); }
  void showCloudSyncMenu(CorvalenAudioProcessorEditor&) override { calls.add("sync-menu"); }
  void startCloudPull(CorvalenAudioProcessorEditor&) override { calls.add("pull"); }
  void showCloudPullMenu(CorvalenAudioProcessorEditor&) override { calls.add("pull-menu"); }
  void cancelCloudSync(CorvalenAudioProcessorEditor&) override { calls.add("cancel"); }
  juce::StringArray& calls;
};

}  // namespace pelmo_testing
