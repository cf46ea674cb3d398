// The list's three faces: the status of the project folder, the history of snapshots, and the
// changes of one snapshot (loaded on demand when the history came as a summary).
#include "plugin/editor/ListRows.h"
#include "plugin/flows/DawTexts.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/host/PluginProcessor.h"

// Moves the one list between project status, the snapshot table and a single snapshot's changes,
// all drawn through listModel. Each face sets the mode, header, click behaviour, empty message and
// rows anew, because the previous face's settings would otherwise remain. What is already held is
// shown at once, and fresh data is requested only with the helper online and a project folder
// known. viewMode tells status from history; within history, changesShown and selected tell the
// table from an opened snapshot.
void CorvalenAudioProcessorEditor::switchView(ViewMode mode) {
  viewMode = mode;
  updateHistoryButton();
  statusPollTicks = 0;
  if (mode == history) {
    listModel.clearSelection();
    showHistoryTable();
    if (helperOnline && hasProjectFolder) requestHistory();
  } else {
    snapshotHistory.changesShown = false;
    if (projectStatus.loaded) {
      configureStatusList(projectStatus.emptyMessage, projectStatus.rows);
    } else {
      configureStatusList(hasProjectFolder ? juce::String("Checking project status...")
                                           : corvalenSaveProjectFirstText(windowDAW()),
                          {});
    }
    listModel.clearSelection();
    if (helperOnline && hasProjectFolder) requestStatus();
  }
  // Cleared after both branches, since showHistoryTable writes selected from the list; the restore
  // button is then updated for no selection.
  snapshotHistory.selected = {};
  updateRestoreButton();
}

// Redraws the history face that is open; in the status view only the restore button is updated.
void CorvalenAudioProcessorEditor::showHistoryState() {
  if (viewMode == history) {
    // A selected row alone is just a choice in the table, so changesShown must be set as well
    // before the changes are redrawn.
    if (snapshotHistory.changesShown && snapshotHistory.selected.isNotEmpty()) {
      showCheckpointChanges(snapshotHistory.selected);
    } else {
      // A failed load empties the list: nothing stays selected.
      if (snapshotHistory.loadFailed) listModel.clearSelection();
      showHistoryTable();
    }
  }
  updateRestoreButton();
}

void CorvalenAudioProcessorEditor::showSnapshotDetails(const juce::String& snapshot, bool loaded) {
  if (loaded) {
    showCheckpointChanges(snapshot);
  } else {
    // Only the message changes: the header keeps its way back, which the text tells the user to
    // take.
    listModel.setEmptyMessage("Could not load snapshot details.\nGo back and select the snapshot to retry.");
  }
}

void CorvalenAudioProcessorEditor::showHistoryTable() {
  // Comes first, because the rows, the count and the empty message below are all read from
  // snapshotHistory.
  snapshotHistory.followProject();
  std::vector<CorvalenListRow> rows;
  // Read once, so all rows are dated against the same moment.
  const auto now = services.clock->nowMs();
  for (const auto& entry : snapshotHistory.entries) rows.push_back(historyRow(entry, now));
  snapshotHistory.changesShown = false;
  listModel.setMode(CorvalenListModel::Mode::history);
  const int count = snapshotHistory.entries.size();
  listModel.setHeader("HISTORY", count == 0 ? juce::String()
                                            : juce::String(count) + (count == 1 ? " snapshot" : " snapshots"));
  listModel.setHeaderBackEnabled(false);
  listModel.setSelectable(true);
  listModel.setRowDetailsOnClick(false);
  listModel.setSelectionTogglesOnClick(false);
  // The first match wins: a history already loaded keeps its own message even when the helper has
  // since gone offline.
  if (snapshotHistory.loaded) {
    listModel.setEmptyMessage("No snapshots yet.\nSave your first one to see it here.");
  } else if (snapshotHistory.loadFailed) {
    listModel.setEmptyMessage("Could not load history.");
  } else if (!hasProjectFolder) {
    listModel.setEmptyMessage(corvalenSaveProjectFirstText(windowDAW()));
  } else if (helperOnline) {
    listModel.setEmptyMessage("Loading history...");
  } else {
    listModel.setEmptyMessage("Pelmo is offline.");
  }
  listModel.setRows(std::move(rows));
  // Read after setRows, so the selected id belongs to the new rows and not to those just replaced.
  snapshotHistory.selected = listModel.identifierAt(listModel.selectedIndex);
  updateRestoreButton();
}

// The subtitle comes from projectStatus and not from an argument, so callers must bring
// projectStatus up to date first. Rows cannot be selected here; a click opens their details.
void CorvalenAudioProcessorEditor::configureStatusList(const juce::String& emptyMessage,
                                                       std::vector<CorvalenListRow> rows) {
  listModel.setMode(CorvalenListModel::Mode::status);
  listModel.setHeader("STATUS", projectStatus.subtitle);
  listModel.setHeaderBackEnabled(false);
  listModel.setSelectable(false);
  listModel.setRowDetailsOnClick(true);
  listModel.setSelectionTogglesOnClick(true);
  listModel.setEmptyMessage(emptyMessage);
  listModel.setRows(std::move(rows));
}

void CorvalenAudioProcessorEditor::showCheckpointChanges(const juce::String& checkpointId) {
  const auto* entry = snapshotHistory.find(checkpointId);
  if (entry == nullptr) {
    // The selection goes before the table is drawn, because showHistoryTable reads selected back
    // from the list.
    snapshotHistory.selected = {};
    listModel.clearSelection();
    showHistoryTable();
    return;
  }
  // Copied: the request below may replace the history entries.
  const auto shown = *entry;
  auto rows = corvalenChangeRows(shown.semanticChanges, shown.semanticChangeDetails, shown.fileChanges,
                                 shown.parseErrors);
  snapshotHistory.changesShown = true;
  // The change rows are not selectable, so selected keeps the snapshot's id while they are shown.
  snapshotHistory.selected = shown.id;
  listModel.setMode(CorvalenListModel::Mode::status);
  juce::String subtitle = shown.shortId;
  // Without a short id, the first 12 characters after the prefix stand in:
  // "sha256:0123456789abcdef" gives "0123456789ab".
  if (subtitle.isEmpty()) {
    auto id = shown.id.trim();
    if (id.startsWithIgnoreCase("sha256:")) id = id.substring(7);
    subtitle = id.substring(0, 12);
  }
  listModel.setHeader(juce::String::fromUTF8("\xe2\x86\x90"), subtitle);
  listModel.setHeaderBackEnabled(true);
  listModel.setSelectable(false);
  listModel.setRowDetailsOnClick(true);
  listModel.setSelectionTogglesOnClick(true);
  listModel.setEmptyMessage(shown.changesLoaded ? "No visible changes in this snapshot."
                                                : "Loading snapshot details...");
  listModel.setRows(std::move(rows));
  updateRestoreButton();
  // Asked for last, once the list and the selection already stand for this snapshot.
  snapshotHistory.requestDetails(shown.id);
}
