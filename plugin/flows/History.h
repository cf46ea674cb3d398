// The history of the project's snapshots behind the list's second view: the snapshots as a
// summary, and one snapshot's changes fetched when it is opened and kept across later summaries
// of the same project. The history belongs to one folder and project generation and starts over
// when the window moves to another; replies of another are dropped (a summary is asked again
// while the history shows), and a details reply counts only while no later request or new start
// replaced it. The window shows it (switching to it, the table, one snapshot's changes) and
// reads its state. Message thread only.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

#include "plugin/flows/FlowHost.h"
#include "plugin/helper/HelperResult.h"

class CorvalenHistory {
 public:
  // How the window shows the history.
  struct View {
    // The list switches to the history (which asks for it when it must).
    std::function<void()> open;
    // The history's state changed (a summary loads, arrived or failed): the list shows it again
    // while it shows the history.
    std::function<void()> show;
    // The details asked for `snapshot` arrived while its changes are shown; `loaded`: they hold it.
    std::function<void(const juce::String& snapshot, bool loaded)> showDetails;
  };

  CorvalenHistory(CorvalenFlowHost& host, View view);

  // Starts over, empty, when the window has moved to another folder or project generation.
  void followProject();
  // Asks the helper for the summary, unless one is in flight or there is no folder.
  void request();
  // Asks for the changes of listed `snapshot`, unless they are loaded or already asked for.
  void requestDetails(const juce::String& snapshot);
  // The listed snapshot `snapshot` of the current project, or nullptr.
  const CorvalenHistoryEntry* find(const juce::String& snapshot) const;
  bool holds(const juce::String& snapshot) const { return find(snapshot) != nullptr; }
  // Asks the window to show the history.
  void open();

  // The state, public so the window's rules and tests read it. The window records in `selected`
  // and `changesShown` what the list shows.
  juce::Array<CorvalenHistoryEntry> entries;  // newest first
  bool loaded = false;
  bool loadFailed = false;
  bool inFlight = false;  // a summary request
  juce::String projectRoot;  // the folder and generation the entries belong to
  int64_t projectGeneration = 0;
  juce::String selected;      // the snapshot selected in the list
  bool changesShown = false;  // the list shows the selected snapshot's changes
  // The details request that counts: its generation, and its snapshot while it is in flight.
  int64_t detailsGeneration = 0;
  juce::String detailsRequested;

 private:
  void applySummary(const CorvalenHelperResult& result);
  void applyDetails(const CorvalenHelperResult& result, const juce::String& snapshot, int64_t generation);

  CorvalenFlowHost& host;
  View view;
};
