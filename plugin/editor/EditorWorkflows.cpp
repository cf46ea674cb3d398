/*
 * Connects the actions the window starts to the flows the editor owns. One stateless object
 * implements the interface, and most of its methods pass their arguments straight to a flow. The
 * sync and pull menus first ask whether a menu may open and whether a remote project is still
 * needed, then build their entries from the flows' state. A choice comes back later through a
 * callback, which works on the editor handed to it then.
 */
#include "plugin/editor/EditorWorkflows.h"

#include "plugin/editor/PluginEditor.h"
#include "plugin/editor/EditorCloudSupport.h"
#include "plugin/flows/cloud/CloudFlows.h"

namespace {

// The sync chevron: "Sync snapshots" and "Publish local snapshots as alternate...", as the sync
// flow enables them; without anything to sync to, the remote project menu instead.
void showCloudSyncMenu(CorvalenAudioProcessorEditor& editor) {
  if (!corvalenCloudMenuMayOpen(editor)) return;
  // Checked before the menu is built: without a remote project both entries would have nothing to
  // act on.
  if (editor.syncFlow.needsRemoteProject()) {
    editor.showRemoteProjectMenu();
    return;
  }
  juce::PopupMenu menu;
  menu.addItem(1, "Sync snapshots", editor.syncFlow.syncEntryEnabled(), false);
  menu.addItem(2, "Publish local snapshots as alternate...", editor.syncFlow.publishEntryEnabled(), false);
  // Any other result, such as 0 for a dismissed menu, does nothing. The busy check is repeated
  // here because a transfer may have begun while the menu was open.
  corvalenShowCloudMenu(editor, menu, &editor.syncMenuButton, 286, [](CorvalenAudioProcessorEditor& self, int result) {
    if (result == 1) {
      self.syncFlow.start();
    } else if (result == 2 && !self.syncFlow.busy()) {
      self.publishFlow.ask();
    }
  });
}

// The pull chevron: "Get latest here" and "Open latest in another folder...", as the pull flow
// enables them; without anything to pull from, a flash.
void showCloudPullMenu(CorvalenAudioProcessorEditor& editor) {
  if (!corvalenCloudMenuMayOpen(editor)) return;
  if (editor.syncFlow.needsRemoteProject()) {
    editor.setFlashMessage("Create or connect a remote project first.", corvalenFlash::grey, true, {});
    return;
  }
  // Read once, so both entries are enabled or disabled together.
  const bool enabled = editor.pullFlow.menuEntriesEnabled();
  juce::PopupMenu menu;
  menu.addItem(1, "Get latest here", enabled, false);
  menu.addItem(2, "Open latest in another folder...", enabled, false);
  corvalenShowCloudMenu(editor, menu, &editor.pullMenuButton, 260, [](CorvalenAudioProcessorEditor& self, int result) {
    if (result == 1) {
      self.pullFlow.start();
    } else if (result == 2) {
      self.pullFlow.chooseDestination();
    }
  });
}

class BasicWorkflows final : public CorvalenEditorWorkflows {
 public:
  void saveSnapshot(CorvalenAudioProcessorEditor& editor, const juce::String& folder,
                    const juce::String& note) override {
    editor.saveFlow.save(folder, note);
  }
  void installUpdate(CorvalenAudioProcessorEditor& editor, const juce::File& helper,
                     const juce::String& installedVersion) override {
    editor.updateFlow.install(helper, installedVersion);
  }
  void runRestore(CorvalenAudioProcessorEditor& editor, const juce::String& checkpointId, const juce::String& folder,
                  int64_t generation, const juce::File& destination) override {
    // An empty destination, meaning a cancelled chooser, is passed on as well, so the flow still
    // gets to end the restore.
    editor.restoreFlow.restore({checkpointId, folder, generation, destination});
  }
  void handleIdeaSelection(CorvalenAudioProcessorEditor& editor) override { editor.ideaSelectionChanged(); }
  void showConnectionInfo(CorvalenAudioProcessorEditor& editor) override { editor.accountFlow.chipClicked(); }
  void showRemoteProjectMenu(CorvalenAudioProcessorEditor& editor) override {
    // The flow supplies the menu and later receives the chosen item, so the meaning of the item
    // numbers stays inside the flow.
    editor.remoteProjectFlow.open([&editor](const juce::PopupMenu& menu) {
      corvalenShowCloudMenu(editor, menu, editor.remoteProjectButton.get(), 360,
                            [](CorvalenAudioProcessorEditor& self, int item) { self.remoteProjectFlow.choose(item); });
    });
  }
  // The sync button: sync over a usable link, else the remote project menu where no link can sync.
  void showCloudProjectOptions(CorvalenAudioProcessorEditor& editor) override {
    if (editor.syncFlow.needsRemoteProject()) {
      editor.showRemoteProjectMenu();
    } else {
      editor.syncFlow.start();
    }
  }
  // The leading :: picks the free function above. Without it the name would find this method,
  // which would call itself without end.
  void showCloudSyncMenu(CorvalenAudioProcessorEditor& editor) override { ::showCloudSyncMenu(editor); }
  void startCloudPull(CorvalenAudioProcessorEditor& editor) override { editor.pullFlow.start(); }
  void showCloudPullMenu(CorvalenAudioProcessorEditor& editor) override { ::showCloudPullMenu(editor); }
  void cancelCloudSync(CorvalenAudioProcessorEditor& editor) override { editor.cancelFlow.click(); }
};

}  // namespace

std::unique_ptr<CorvalenEditorWorkflows> corvalenBasicWorkflows() { return std::make_unique<BasicWorkflows>(); }
