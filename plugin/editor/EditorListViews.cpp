// The list's three faces: the status of the project folder, the history of snapshots, and the
// changes of one snapshot (loaded on demand when the history came as a summary).
#include "plugin/editor/ListRows.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/host/PluginProcessor.h"

void CorvalenAudioProcessorEditor::showHistoryTable() {
  ensureHistoryContext();
  std::vector<StatusListComponent::Row> rows;
  const auto now = services.clock->nowMs();
  for (const auto& entry : historyEntries) rows.push_back(historyRow(entry, now));
  showingCheckpointChanges = false;
  statusList->setMode(StatusListComponent::Mode::history);
  const int count = historyEntries.size();
  statusList->setHeader("HISTORY", count == 0 ? juce::String()
                                              : juce::String(count) + (count == 1 ? " snapshot" : " snapshots"));
  statusList->setHeaderBackEnabled(false);
  statusList->setSelectable(true);
  statusList->setRowDetailsOnClick(false);
  statusList->setSelectionTogglesOnClick(false);
  if (historyLoaded) {
    statusList->setEmptyMessage("No snapshots yet.\nSave your first one to see it here.");
  } else if (historyLoadFailed) {
    statusList->setEmptyMessage("Could not load history.");
  } else if (!hasProjectFolder) {
    statusList->setEmptyMessage("Save this Ableton project first.");
  } else if (helperOnline) {
    statusList->setEmptyMessage("Loading history...");
  } else {
    statusList->setEmptyMessage("Pelmo is offline.");
  }
  statusList->setRows(std::move(rows));
  selectedCheckpointId = statusList->identifierAt(statusList->selectedIndex);
  updateRestoreButton();
}

const CorvalenHistoryEntry* CorvalenAudioProcessorEditor::findCheckpointByID(const juce::String& checkpointId) const {
  if (checkpointId.isEmpty()) return nullptr;
  if (!sameFolder(historyProjectRoot, audioProcessor.projectFolder) || historyGeneration != projectGeneration) {
    return nullptr;
  }
  for (const auto& entry : historyEntries) {
    if (entry.id == checkpointId) return &entry;
  }
  return nullptr;
}

void CorvalenAudioProcessorEditor::configureStatusList(const juce::String& emptyMessage,
                                                       std::vector<StatusListComponent::Row> rows) {
  statusList->setMode(StatusListComponent::Mode::status);
  statusList->setHeader("STATUS", statusSubtitle);
  statusList->setHeaderBackEnabled(false);
  statusList->setSelectable(false);
  statusList->setRowDetailsOnClick(true);
  statusList->setSelectionTogglesOnClick(true);
  statusList->setEmptyMessage(emptyMessage);
  statusList->setRows(std::move(rows));
}

void CorvalenAudioProcessorEditor::showCheckpointChanges(const juce::String& checkpointId) {
  const auto* entry = findCheckpointByID(checkpointId);
  if (entry == nullptr) {
    selectedCheckpointId = {};
    statusList->clearSelection();
    showHistoryTable();
    return;
  }
  // Copied: the request below may replace the history entries.
  const auto shown = *entry;
  auto rows = corvalenChangeRows(shown.semanticChanges, shown.semanticChangeDetails, shown.fileChanges,
                                 shown.parseErrors);
  showingCheckpointChanges = true;
  selectedCheckpointId = shown.id;
  statusList->setMode(StatusListComponent::Mode::status);
  juce::String subtitle = shown.shortId;
  if (subtitle.isEmpty()) {
    auto id = shown.id.trim();
    if (id.startsWithIgnoreCase("sha256:")) id = id.substring(7);
    subtitle = id.substring(0, 12);
  }
  statusList->setHeader(juce::String::fromUTF8("\xe2\x86\x90"), subtitle);
  statusList->setHeaderBackEnabled(true);
  statusList->setSelectable(false);
  statusList->setRowDetailsOnClick(true);
  statusList->setSelectionTogglesOnClick(true);
  statusList->setEmptyMessage(shown.changesLoaded ? "No visible changes in this snapshot."
                                                  : "Loading snapshot details...");
  statusList->setRows(std::move(rows));
  updateRestoreButton();
  if (!shown.changesLoaded && checkpointChangesId != shown.id) requestCheckpointChanges(shown.id);
}
