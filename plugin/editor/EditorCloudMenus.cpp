// The cloud buttons that open a menu, or another flow's menu, before a flow starts: the remote
// project button, the sync button without anything to sync to, and the sync and pull chevrons.
// Each entry of a menu starts its flow directly.
#include "plugin/editor/EditorCloudSupport.h"
#include "plugin/editor/PluginEditor.h"

void CorvalenAudioProcessorEditor::showRemoteProjectMenu() {
  remoteProjectFlow.open([this](const juce::PopupMenu& menu) {
    corvalenShowCloudMenu(*this, menu, remoteProjectButton.get(), 360,
                          [](CorvalenAudioProcessorEditor& self, int item) { self.remoteProjectFlow.choose(item); });
  });
}

void CorvalenAudioProcessorEditor::showCloudProjectOptions() {
  if (syncFlow.needsRemoteProject()) {
    showRemoteProjectMenu();
  } else {
    syncFlow.start();
  }
}

void CorvalenAudioProcessorEditor::showCloudSyncMenu() {
  if (!corvalenCloudMenuMayOpen(*this)) return;
  if (syncFlow.needsRemoteProject()) {
    showRemoteProjectMenu();
    return;
  }
  juce::PopupMenu menu;
  menu.addItem(1, "Sync snapshots", syncFlow.syncEntryEnabled(), false);
  menu.addItem(2, "Publish local snapshots as alternate...", syncFlow.publishEntryEnabled(), false);
  corvalenShowCloudMenu(*this, menu, &syncMenuButton, 286, [](CorvalenAudioProcessorEditor& self, int result) {
    if (result == 1) {
      self.syncFlow.start();
    } else if (result == 2 && !self.syncFlow.busy()) {
      self.publishFlow.ask();
    }
  });
}

void CorvalenAudioProcessorEditor::showCloudPullMenu() {
  if (!corvalenCloudMenuMayOpen(*this)) return;
  if (syncFlow.needsRemoteProject()) {
    flashLine.show("Create or connect a remote project first.", CorvalenSeverity::neutral, true, {});
    return;
  }
  const bool enabled = pullFlow.menuEntriesEnabled();
  juce::PopupMenu menu;
  menu.addItem(1, "Get latest here", enabled, false);
  menu.addItem(2, "Open latest in another folder...", enabled, false);
  corvalenShowCloudMenu(*this, menu, &pullMenuButton, 260, [](CorvalenAudioProcessorEditor& self, int result) {
    if (result == 1) {
      self.pullFlow.start();
    } else if (result == 2) {
      self.pullFlow.chooseDestination();
    }
  });
}
