/*
 * Puts one of three faces on a single list model: the folder's status, the history of snapshots,
 * or one snapshot's changes. The last is shown inside the history view, so `view` and
 * `changesShown` together tell which face stands. Each face sets the model's mode, header, click
 * rules, empty text and rows anew, because the faces share the model and would otherwise inherit
 * settings from the one before. A row selected in the history leads to `showCheckpointChanges`,
 * which falls back to the history when the snapshot is gone.
 */
#include "plugin/editor/ListViews.h"

#include "plugin/editor/ListRows.h"
#include "plugin/flows/DawTexts.h"

void CorvalenListViews::setUp() {
  auto& list = shown.list;
  list.setMode(CorvalenListModel::Mode::status);
  list.setHeader("STATUS", "since last snapshot");
  list.setEmptyMessage(shown.status.emptyMessage);
  list.onSelectionChanged = [this](int index) {
    auto& snapshots = shown.snapshots;
    // While a snapshot's changes are open the view is still `history`, but the rows are changes:
    // without the last test one of them would be looked up as a snapshot.
    if (shown.view == history && index >= 0 && !snapshots.changesShown) {
      snapshots.selected = shown.list.identifierAt(shown.list.selectedIndex);
      showCheckpointChanges(snapshots.selected);
      window.selectionChanged();
      return;
    }
    snapshots.selected = index >= 0 ? shown.list.identifierAt(shown.list.selectedIndex) : juce::String();
    window.selectionChanged();
  };
}

void CorvalenListViews::switchView(ViewMode mode) {
  shown.view = mode;
  window.viewSwitched();
  const auto facts = host.facts();
  const bool canAsk = facts.helperOnline && facts.hasProjectFolder;
  if (mode == history) {
    // Cleared before the table is built, because `showHistoryTable` takes the selected snapshot
    // from the list's selected row.
    shown.list.clearSelection();
    showHistoryTable();
    if (canAsk) host.refresh(corvalenPoll::history);
  } else {
    // Leaving the history also closes the snapshot that was open in it.
    shown.snapshots.changesShown = false;
    if (shown.status.loaded) {
      configureStatusList(shown.status.emptyMessage, shown.status.rows);
    } else {
      configureStatusList(facts.hasProjectFolder ? juce::String("Checking project status...")
                                                 : corvalenSaveProjectFirstText(facts.projectDAW),
                          {});
    }
    shown.list.clearSelection();
    if (canAsk) host.refresh(corvalenPoll::status);
  }
  shown.snapshots.selected = {};
  window.selectionChanged();
}

void CorvalenListViews::showHistoryState() {
  auto& snapshots = shown.snapshots;
  if (shown.view == history) {
    if (snapshots.changesShown && snapshots.selected.isNotEmpty()) {
      showCheckpointChanges(snapshots.selected);
    } else {
      // A failed load empties the list: nothing stays selected.
      if (snapshots.loadFailed) shown.list.clearSelection();
      showHistoryTable();
    }
  }
  window.selectionChanged();
}

void CorvalenListViews::showSnapshotDetails(const juce::String& snapshot, bool loaded) {
  if (loaded) {
    showCheckpointChanges(snapshot);
  } else {
    // Only the empty text changes: the header with its back arrow stays, so the user can go back
    // as the text says.
    shown.list.setEmptyMessage("Could not load snapshot details.\nGo back and select the snapshot to retry.");
  }
}

void CorvalenListViews::showHistoryTable() {
  auto& snapshots = shown.snapshots;
  auto& list = shown.list;
  snapshots.followProject();
  std::vector<CorvalenListRow> rows;
  // Read once, so that the ages of all rows are measured from the same instant.
  const auto now = clock.nowMs();
  for (const auto& entry : snapshots.entries) rows.push_back(historyRow(entry, now));
  snapshots.changesShown = false;
  list.setMode(CorvalenListModel::Mode::history);
  const int count = snapshots.entries.size();
  list.setHeader("HISTORY",
                 count == 0 ? juce::String() : juce::String(count) + (count == 1 ? " snapshot" : " snapshots"));
  list.setHeaderBackEnabled(false);
  list.setSelectable(true);
  list.setRowDetailsOnClick(false);
  list.setSelectionTogglesOnClick(false);
  const auto facts = host.facts();
  // The first case that holds wins: a history that was loaded and is empty says so even when the
  // helper has since gone offline.
  if (snapshots.loaded) {
    list.setEmptyMessage("No snapshots yet.\nSave your first one to see it here.");
  } else if (snapshots.loadFailed) {
    list.setEmptyMessage("Could not load history.");
  } else if (!facts.hasProjectFolder) {
    list.setEmptyMessage(corvalenSaveProjectFirstText(facts.projectDAW));
  } else if (facts.helperOnline) {
    list.setEmptyMessage("Loading history...");
  } else {
    list.setEmptyMessage("Pelmo is offline.");
  }
  list.setRows(std::move(rows));
  // Read after `setRows`, so the ID belongs to a row of the new list.
  snapshots.selected = list.identifierAt(list.selectedIndex);
  window.selectionChanged();
}

// Does not look at the view: callers that may run while the history is shown must check it first.
void CorvalenListViews::configureStatusList(const juce::String& emptyMessage, std::vector<CorvalenListRow> rows) {
  auto& list = shown.list;
  list.setMode(CorvalenListModel::Mode::status);
  list.setHeader("STATUS", shown.status.subtitle);
  list.setHeaderBackEnabled(false);
  list.setSelectable(false);
  list.setRowDetailsOnClick(true);
  list.setSelectionTogglesOnClick(true);
  list.setEmptyMessage(emptyMessage);
  list.setRows(std::move(rows));
}

void CorvalenListViews::showCheckpointChanges(const juce::String& checkpointId) {
  auto& snapshots = shown.snapshots;
  auto& list = shown.list;
  // `checkpointId` may refer to `snapshots.selected` itself, as in the selection callback, so it
  // is used here and not again after that field is written.
  const auto* entry = snapshots.find(checkpointId);
  if (entry == nullptr) {
    snapshots.selected = {};
    list.clearSelection();
    showHistoryTable();
    return;
  }
  // Copied: the request below may replace the history entries.
  const auto entryShown = *entry;
  auto rows = corvalenChangeRows(entryShown.semanticChanges, entryShown.semanticChangeDetails, entryShown.fileChanges,
                                 entryShown.parseErrors);
  snapshots.changesShown = true;
  snapshots.selected = entryShown.id;
  list.setMode(CorvalenListModel::Mode::status);
  juce::String subtitle = entryShown.shortId;
  if (subtitle.isEmpty()) {
    // Without a short ID the subtitle is cut from the full one: "sha256:0123456789abcdef" loses
    // its 7-character prefix and shows "0123456789ab".
    auto id = entryShown.id.trim();
    if (id.startsWithIgnoreCase("sha256:")) id = id.substring(7);
    subtitle = id.substring(0, 12);
  }
  list.setHeader(juce::String::fromUTF8("\xe2\x86\x90"), subtitle);
  list.setHeaderBackEnabled(true);
  list.setSelectable(false);
  list.setRowDetailsOnClick(true);
  list.setSelectionTogglesOnClick(true);
  list.setEmptyMessage(entryShown.changesLoaded ? "No visible changes in this snapshot."
                                                : "Loading snapshot details...");
  list.setRows(std::move(rows));
  window.selectionChanged();
  // Asked last, once the face is complete, and with the copy's ID, since the entry itself may be
  // replaced.
  snapshots.requestDetails(entryShown.id);
}
