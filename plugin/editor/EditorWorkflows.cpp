#include "plugin/editor/EditorWorkflows.h"

#include "plugin/editor/PluginEditor.h"
#include "plugin/flows/cloud/CloudFlows.h"

namespace {

class BasicWorkflows final : public CorvalenEditorWorkflows {
 public:
  void saveSnapshot(CorvalenAudioProcessorEditor& editor, const juce::String& folder,
                    const juce::String& note) override {
    editor.saveFlow.save(folder, note);
  }
  void installUpdate(CorvalenAudioProcessorEditor& editor, const juce::File& helper,
                     const juce::String& installedVersion) override {
    editor.queueUpdateInstall(helper, installedVersion);
  }
  void runRestore(CorvalenAudioProcessorEditor& editor, const juce::String& checkpointId, const juce::String& folder,
                  int64_t generation, const juce::File& destination) override {
    editor.restoreFlow.restore({checkpointId, folder, generation, destination});
  }
  void handleIdeaSelection(CorvalenAudioProcessorEditor& editor) override { editor.ideaSelectionChanged(); }
  void showConnectionInfo(CorvalenAudioProcessorEditor& editor) override { editor.accountChipClicked(); }
  void showRemoteProjectMenu(CorvalenAudioProcessorEditor& editor) override { corvalenShowRemoteProjectMenu(editor); }
  void showCloudProjectOptions(CorvalenAudioProcessorEditor& editor) override {
    corvalenShowCloudProjectOptions(editor);
  }
  void showCloudSyncMenu(CorvalenAudioProcessorEditor& editor) override { corvalenShowCloudSyncMenu(editor); }
  void startCloudPull(CorvalenAudioProcessorEditor& editor) override { corvalenStartCloudPull(editor); }
  void showCloudPullMenu(CorvalenAudioProcessorEditor& editor) override { corvalenShowCloudPullMenu(editor); }
  void cancelCloudSync(CorvalenAudioProcessorEditor& editor) override { corvalenCancelCloudSync(editor); }
};

}  // namespace

std::unique_ptr<CorvalenEditorWorkflows> corvalenBasicWorkflows() { return std::make_unique<BasicWorkflows>(); }
