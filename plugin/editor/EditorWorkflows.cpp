#include "plugin/editor/EditorWorkflows.h"

#include "plugin/editor/PluginEditor.h"
#include "plugin/helper/HelperClient.h"

namespace {

const juce::Colour neutralGrey(0xff99a5b8);
const juce::Colour teal(0xff5eead4);
const juce::Colour red(0xffee6b6b);
const char* const notYetText = "This action is not available in this version yet.";

class BasicWorkflows final : public CorvalenEditorWorkflows {
 public:
  void saveSnapshot(CorvalenAudioProcessorEditor& editor, const juce::String& folder,
                    const juce::String& note) override {
    editor.runAsync([folder, note] { return CorvalenHelperClient::saveCheckpoint(folder, note); },
                    [&editor](const CorvalenHelperResult& result) {
                      editor.snapshotInFlight = false;
                      editor.updateSyncButton();
                      if (result.ok) {
                        editor.setFlashMessage(result.message, teal, true, {});
                        editor.requestIdeas();
                        editor.requestCloudStatus(false);
                        editor.requestStatus();
                        if (editor.viewMode == CorvalenAudioProcessorEditor::history) editor.requestHistory();
                      } else {
                        editor.setFlashMessage(result.message, red, false, "Could not save snapshot.");
                      }
                      editor.updateSaveButton();
                    });
  }
  void installUpdate(CorvalenAudioProcessorEditor& editor, const juce::File&, const juce::String&) override {
    editor.updateInstallInFlight = false;
    notYet(editor);
    editor.updateUpdateButton();
  }
  void runRestore(CorvalenAudioProcessorEditor& editor, const juce::String&, const juce::String&, int64_t,
                  const juce::File& destination) override {
    if (destination != juce::File()) notYet(editor);
  }
  void handleIdeaSelection(CorvalenAudioProcessorEditor& editor) override {
    if (editor.ideaSelector.getSelectedId() == 10000) notYet(editor);
    editor.updateIdeaSelector();
  }
  void showConnectionInfo(CorvalenAudioProcessorEditor& editor) override { notYet(editor); }
  void showRemoteProjectMenu(CorvalenAudioProcessorEditor& editor) override { notYet(editor); }
  void showCloudProjectOptions(CorvalenAudioProcessorEditor& editor) override {
    corvalenShowCloudProjectOptions(editor);
  }
  void showCloudSyncMenu(CorvalenAudioProcessorEditor& editor) override { notYet(editor); }
  void startCloudPull(CorvalenAudioProcessorEditor& editor) override { corvalenStartCloudPull(editor); }
  void showCloudPullMenu(CorvalenAudioProcessorEditor& editor) override { notYet(editor); }
  void cancelCloudSync(CorvalenAudioProcessorEditor& editor) override { corvalenCancelCloudSync(editor); }
  void requestProjectDetection(CorvalenAudioProcessorEditor&) override {}
  void claimPendingCloudProjectForFolder(CorvalenAudioProcessorEditor&) override {}

 private:
  static void notYet(CorvalenAudioProcessorEditor& editor) { editor.setFlashMessage(notYetText, neutralGrey, true, {}); }
};

}  // namespace

std::unique_ptr<CorvalenEditorWorkflows> corvalenBasicWorkflows() { return std::make_unique<BasicWorkflows>(); }
