// The list's two views and the history behind the second: the snapshots as a summary, and one
// snapshot's changes fetched when it is opened and kept across later summaries of the same
// project. The history belongs to one folder and project generation; replies of another are
// dropped, and a details reply counts only while no later request or reset replaced it.
#include "plugin/editor/PluginEditor.h"
#include "plugin/helper/HelperClient.h"
#include "plugin/host/PluginProcessor.h"

// Shows what is already held first, then asks the helper for fresh data if it is online and a
// folder is known, so the list does not wait for the reply.
void CorvalenAudioProcessorEditor::switchView(ViewMode mode) {
  viewMode = mode;
  updateHistoryButton();
  statusPollTicks = 0;
  if (mode == history) {
    statusList->clearSelection();
    showHistoryTable();
    if (helperOnline && hasProjectFolder) requestHistory();
  } else {
    showingCheckpointChanges = false;
    // Rows from an earlier status are shown again at once; the placeholder texts appear only while
    // no status has been loaded.
    if (statusLoaded) {
      configureStatusList(statusEmptyMessage, statusRows);
    } else {
      configureStatusList(hasProjectFolder ? juce::String("Checking project status...")
                                           : juce::String("Save this Ableton project first."),
                          {});
    }
    statusList->clearSelection();
    if (helperOnline && hasProjectFolder) requestStatus();
  }
  // Dropped in both directions, and before the restore button is updated, so the button is not
  // worked out from a selection made in the view just left.
  selectedCheckpointId = {};
  updateRestoreButton();
}

// Compares folder and generation together, so the same folder with a raised generation also loses
// its entries, selection and pending details. historyRequestInFlight is not reset here: the
// outstanding reply clears it.
void CorvalenAudioProcessorEditor::ensureHistoryContext() {
  const auto folder = audioProcessor.projectFolder.trim();
  if (sameFolder(historyProjectRoot, folder) && historyGeneration == projectGeneration) return;
  historyProjectRoot = folder;
  historyGeneration = projectGeneration;
  historyEntries.clear();
  historyLoaded = false;
  historyLoadFailed = false;
  showingCheckpointChanges = false;
  selectedCheckpointId = {};
  checkpointChangesId = {};
  // A details reply requested before the reset now carries an older number and is dropped on
  // arrival.
  ++checkpointChangesGeneration;
}

// The context check comes before the in-flight check, so entries of a project just left are
// cleared even when no new request can start yet.
void CorvalenAudioProcessorEditor::requestHistory() {
  ensureHistoryContext();
  if (historyRequestInFlight) return;
  const auto folder = audioProcessor.projectFolder.trim();
  if (folder.isEmpty()) return;
  historyLoadFailed = false;
  historyRequestInFlight = true;
  if (viewMode == history && !historyLoaded && !showingCheckpointChanges) showHistoryTable();
  runAsync([folder] { return CorvalenHelperClient::getHistory(folder, true, {}); },
           [this](const CorvalenHelperResult& result) { applyHistoryResult(result); });
}

void CorvalenAudioProcessorEditor::applyHistoryResult(const CorvalenHelperResult& result) {
  // Must come before the repeat request below, which would otherwise return at its in-flight
  // check.
  historyRequestInFlight = false;
  if (resultIsForAnotherProject(result)) {
    if (helperOnline && hasProjectFolder && viewMode == history) requestHistory();
    return;
  }
  // The generation may have moved on since the request was sent, so the context is brought up to
  // date before old entries are used for the merge.
  ensureHistoryContext();
  if (!result.ok) {
    historyLoaded = false;
    historyLoadFailed = true;
    historyEntries.clear();
    showingCheckpointChanges = false;
    selectedCheckpointId = {};
    if (viewMode == history) {
      statusList->clearSelection();
      showHistoryTable();
      statusList->setEmptyMessage("Could not load history.");
    }
    updateRestoreButton();
    return;
  }
  auto entries = result.checkpoints;
  // Works on a copy while historyEntries still holds the previous list, from which the fetched
  // changes are taken. A snapshot missing from the new summary is not carried over.
  for (auto& entry : entries) {
    if (entry.changesLoaded) continue;
    if (const auto* loaded = findCheckpointByID(entry.id); loaded != nullptr && loaded->changesLoaded) {
      entry.fileChanges = loaded->fileChanges;
      entry.semanticChanges = loaded->semanticChanges;
      entry.semanticChangeDetails = loaded->semanticChangeDetails;
      entry.parseErrors = loaded->parseErrors;
      entry.changesLoaded = true;
    }
  }
  historyEntries = entries;
  historyLoaded = true;
  historyLoadFailed = false;
  if (viewMode == history) {
    // An open changes view is drawn again from the merged entries, so a summary arriving in the
    // background does not send the user back to the table.
    if (showingCheckpointChanges && selectedCheckpointId.isNotEmpty()) {
      showCheckpointChanges(selectedCheckpointId);
    } else {
      showHistoryTable();
    }
  }
}

// Each call sends a request and takes a new number, even for a snapshot already being fetched, so
// only the latest reply is applied.
void CorvalenAudioProcessorEditor::requestCheckpointChanges(const juce::String& checkpointId) {
  const auto folder = audioProcessor.projectFolder.trim();
  const auto generation = ++checkpointChangesGeneration;
  checkpointChangesId = checkpointId;
  runAsync([folder, checkpointId] { return CorvalenHelperClient::getHistory(folder, false, checkpointId); },
           [this, checkpointId, generation](const CorvalenHelperResult& result) {
             applyCheckpointChanges(result, checkpointId, generation);
           });
}

void CorvalenAudioProcessorEditor::applyCheckpointChanges(const CorvalenHelperResult& result,
                                                          const juce::String& checkpointId, int64_t generation) {
  // Checked before checkpointChangesId is cleared, so a superseded reply cannot erase the id of
  // the request that replaced it.
  if (generation != checkpointChangesGeneration) return;
  checkpointChangesId = {};
  if (resultIsForAnotherProject(result)) return;
  // Stays false when the request failed, the reply lacks the snapshot, or the list no longer holds
  // it.
  bool filled = false;
  if (result.ok) {
    for (const auto& loaded : result.checkpoints) {
      if (loaded.id != checkpointId) continue;
      for (auto& entry : historyEntries) {
        if (entry.id != checkpointId) continue;
        entry.fileChanges = loaded.fileChanges;
        entry.semanticChanges = loaded.semanticChanges;
        entry.semanticChangeDetails = loaded.semanticChangeDetails;
        entry.parseErrors = loaded.parseErrors;
        entry.changesLoaded = true;
        filled = true;
      }
    }
  }
  // The changes are already stored by now, so leaving the view only skips the redraw.
  if (viewMode != history || !showingCheckpointChanges || selectedCheckpointId != checkpointId) return;
  if (filled) {
    showCheckpointChanges(checkpointId);
  } else {
    statusList->setEmptyMessage("Could not load snapshot details.\nGo back and select the snapshot to retry.");
  }
}
