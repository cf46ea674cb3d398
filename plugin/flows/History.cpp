/*
 * Keeps one project's snapshot list in two steps: a summary reply replaces the whole list, and a
 * details reply fills in the changes of one entry. Requests go out through the host's runAsync,
 * and each reply is checked against the current project before it may alter the entries. The view
 * callbacks are optional, so each is tested before it is called.
 */
#include "plugin/flows/History.h"

#include <utility>

#include "plugin/helper/HelperClient.h"
#include "plugin/runtime/SameFolder.h"

namespace {

// The changesLoaded mark makes requestDetails skip the entry and lets applySummary carry its
// changes into the next summary.
void copyChanges(const CorvalenHistoryEntry& from, CorvalenHistoryEntry& to) {
  to.fileChanges = from.fileChanges;
  to.semanticChanges = from.semanticChanges;
  to.semanticChangeDetails = from.semanticChangeDetails;
  to.parseErrors = from.parseErrors;
  to.changesLoaded = true;
}

}  // namespace

CorvalenHistory::CorvalenHistory(CorvalenFlowHost& host, View view) : host(host), view(std::move(view)) {}

// A new generation starts over even in the same folder: going from 3 to 4 empties the list.
// inFlight is left alone, so a summary still under way for the old project blocks a second one
// until it reports back.
void CorvalenHistory::followProject() {
  const auto folder = host.projectFolder();
  if (pelmo::sameFolder(projectRoot, folder) && projectGeneration == host.generation()) return;
  projectRoot = folder;
  projectGeneration = host.generation();
  entries.clear();
  loaded = false;
  loadFailed = false;
  changesShown = false;
  selected = {};
  detailsRequested = {};
  ++detailsGeneration;
}

void CorvalenHistory::request() {
  followProject();
  if (inFlight) return;
  const auto folder = host.projectFolder();
  if (folder.isEmpty()) return;
  loadFailed = false;
  inFlight = true;
  // The list says it is loading, unless it shows what it has.
  if (!loaded && !changesShown && view.show) view.show();
  host.runAsync([folder] { return CorvalenHelperClient::getHistory(folder, true, {}); },
                [this](const CorvalenHelperResult& result) { applySummary(result); });
}

void CorvalenHistory::applySummary(const CorvalenHelperResult& result) {
  // Cleared before the project check, because request returns early while it is set and the repeat
  // below would not go out.
  inFlight = false;
  if (host.resultIsForAnotherProject(result)) {
    const auto facts = host.facts();
    if (facts.helperOnline && facts.hasProjectFolder && facts.historyShown) request();
    return;
  }
  followProject();
  if (!result.ok) {
    loaded = false;
    loadFailed = true;
    entries.clear();
    changesShown = false;
    selected = {};
  } else {
    // A summary lacks the changes: those fetched for a snapshot stay with it.
    auto fresh = result.checkpoints;
    // find searches the old entries, so they may be replaced only after this loop.
    for (auto& entry : fresh) {
      if (entry.changesLoaded) continue;
      if (const auto* kept = find(entry.id); kept != nullptr && kept->changesLoaded) copyChanges(*kept, entry);
    }
    entries = std::move(fresh);
    loaded = true;
    loadFailed = false;
  }
  if (view.show) view.show();
}

void CorvalenHistory::requestDetails(const juce::String& snapshot) {
  const auto* entry = find(snapshot);
  if (entry == nullptr || entry->changesLoaded || detailsRequested == snapshot) return;
  const auto folder = host.projectFolder();
  // Asking for B while A loads supersedes A: with A at 5 and B at 6, A's reply stops at the
  // generation check and detailsRequested still names B.
  const auto generation = ++detailsGeneration;
  detailsRequested = snapshot;
  host.runAsync([folder, snapshot] { return CorvalenHelperClient::getHistory(folder, false, snapshot); },
                [this, snapshot, generation](const CorvalenHelperResult& result) {
                  applyDetails(result, snapshot, generation);
                });
}

void CorvalenHistory::applyDetails(const CorvalenHelperResult& result, const juce::String& snapshot,
                                   int64_t generation) {
  if (generation != detailsGeneration) return;
  detailsRequested = {};
  if (host.resultIsForAnotherProject(result)) return;
  bool filled = false;
  if (result.ok) {
    for (const auto& details : result.checkpoints) {
      if (details.id != snapshot) continue;
      for (auto& entry : entries) {
        if (entry.id != snapshot) continue;
        copyChanges(details, entry);
        filled = true;
      }
    }
  }
  if (!changesShown || selected != snapshot || !host.facts().historyShown) return;
  if (view.showDetails) view.showDetails(snapshot, filled);
}

// The pointer leads into entries and is valid only until that list is next replaced or cleared.
const CorvalenHistoryEntry* CorvalenHistory::find(const juce::String& snapshot) const {
  if (snapshot.isEmpty()) return nullptr;
  if (!pelmo::sameFolder(projectRoot, host.projectFolder()) || projectGeneration != host.generation()) return nullptr;
  for (const auto& entry : entries) {
    if (entry.id == snapshot) return &entry;
  }
  return nullptr;
}

void CorvalenHistory::open() {
  if (view.open) view.open();
}
