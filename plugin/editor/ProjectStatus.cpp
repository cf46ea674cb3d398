#include "plugin/editor/ProjectStatus.h"

#include "plugin/flows/DawTexts.h"

void CorvalenProjectStatus::apply(const CorvalenHelperResult& answer, const juce::String& daw) {
  CorvalenChangeRowsSource fresh{answer.semanticChanges, answer.semanticChangeDetails, answer.fileChanges,
                                 answer.parseErrors, answer.notices};
  if (!source || !(*source == fresh) || rows.size() != sourceRows) {
    rows = corvalenChangeRows(fresh.semanticChanges, fresh.details, fresh.fileChanges, fresh.parseErrors,
                              fresh.notices);
    source = std::move(fresh);
    sourceRows = rows.size();
    ++rowBuilds;
  }
  loaded = true;
  // A set that does not read and a notice (a project inside this one is not saved with it) have
  // rows of their own (the last ones), but are no change by themselves: one unchanged since the
  // last snapshot would keep Save enabled and Sync refused for ever. A set that changed and no
  // longer reads is listed as a changed file as well.
  hasChanges = rows.size() > static_cast<size_t>(source->parseErrors.size() + source->notices.size());
  subtitle = answer.shortLatestId.isEmpty() ? juce::String("no snapshots yet") : "since " + answer.shortLatestId;
  emptyMessage = corvalenCleanStatusText(daw);
}

void CorvalenProjectStatus::clear(const juce::String& daw) {
  hasChanges = false;
  rows.clear();
  subtitle = "since last snapshot";
  emptyMessage = corvalenCleanStatusText(daw);
}

void CorvalenProjectStatus::markClean(const juce::String& shortId, const juce::String& daw) {
  loaded = true;
  hasChanges = false;
  rows.clear();
  subtitle = shortId.isNotEmpty() ? "since " + shortId : juce::String("since last snapshot");
  emptyMessage = corvalenCleanStatusText(daw);
}

// The list shows at most 120 characters of a failure; cut after the last whole sentence that
// fits, so what it shows reads whole (the account chip's tooltip carries a helper failure whole).
juce::String CorvalenProjectStatus::loadFailureText(const juce::String& message) {
  if (message.isEmpty()) return "Could not load status.";
  constexpr int limit = 120;
  if (message.length() <= limit) return "Could not load status.\n" + message;
  const int end = message.substring(0, limit + 1).lastIndexOf(". ");
  return "Could not load status.\n" + (end > 0 ? message.substring(0, end + 1) : message.substring(0, limit));
}
