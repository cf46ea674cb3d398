// How the window shows the status poll's answer: what changed in the project folder since the
// last snapshot, as list rows (musical changes first, then files, duplicates dropped, then the
// sets that do not read, then what a save would leave out), and the flags that decide whether a
// snapshot can be saved; a failure keeps the last loaded status.
#include "plugin/editor/ListRows.h"
#include "plugin/flows/DawTexts.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/host/PluginProcessor.h"

namespace {

// The list shows at most 120 characters of a failure; cut after the last whole sentence that
// fits, so what it shows reads whole (the account chip's tooltip carries a helper failure whole).
juce::String listedFailure(const juce::String& message) {
  constexpr int limit = 120;
  if (message.length() <= limit) return message;
  const int end = message.substring(0, limit + 1).lastIndexOf(". ");
  return end > 0 ? message.substring(0, end + 1) : message.substring(0, limit);
}

}  // namespace

void CorvalenAudioProcessorEditor::applyStatusResult(const CorvalenHelperResult& result) {
  if (result.ok) {
    if (result.sourceDaw.trim().isNotEmpty()) audioProcessor.rememberProjectDAW(result.sourceDaw);
    updateProjectChrome();
    CorvalenChangeRowsSource source{result.semanticChanges, result.semanticChangeDetails, result.fileChanges,
                                    result.parseErrors, result.notices};
    // The rows are built again only for other changes, or when something cleared them since.
    if (!statusRowsSource || !(*statusRowsSource == source) || statusRows.size() != statusRowsSourceRows) {
      statusRows = corvalenChangeRows(source.semanticChanges, source.details, source.fileChanges, source.parseErrors,
                                      source.notices);
      statusRowsSource = std::move(source);
      statusRowsSourceRows = statusRows.size();
      ++statusRowBuilds;
    }
    statusLoaded = true;
    // A set that does not read and a notice (a project inside this one is not saved with it) have
    // rows of their own (the last ones), but are no change by themselves: one unchanged since the
    // last snapshot would keep Save enabled and Sync refused for ever. A set that changed and no
    // longer reads is listed as a changed file as well.
    projectHasChanges = statusRows.size() > static_cast<size_t>(statusRowsSource->parseErrors.size() +
                                                                statusRowsSource->notices.size());
    statusSubtitle = result.shortLatestId.isEmpty() ? juce::String("no snapshots yet") : "since " + result.shortLatestId;
    statusEmptyMessage = corvalenCleanStatusText(windowDAW());
    if (viewMode == status) configureStatusList(statusEmptyMessage, statusRows);
    updateSaveButton();
    cloudButtons.updateSync();
    cloudButtons.updatePull();
    return;
  }
  if (statusLoaded) {
    if (viewMode == status) {
      statusEmptyMessage = "Could not refresh status.\nShowing last loaded status.";
      configureStatusList(statusEmptyMessage, statusRows);
    }
  } else {
    projectHasChanges = false;
    statusRows.clear();
    statusSubtitle = "since last snapshot";
    statusEmptyMessage = corvalenCleanStatusText(windowDAW());
    if (viewMode == status) {
      listModel.setRows({});
      listModel.setEmptyMessage(result.message.isEmpty() ? juce::String("Could not load status.")
                                                         : "Could not load status.\n" + listedFailure(result.message));
    }
  }
  updateSaveButton();
  cloudButtons.updatePull();
}
