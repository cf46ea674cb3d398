// Restoring the snapshot selected in History into a folder the producer chooses, as a new
// project folder. The plug-in keeps working in its own project: nothing of the window's project
// state changes, and the outcome is shown whichever project is open when it arrives. The flow
// owns whether a restore runs and the restore control's rule. Message thread only.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

#include "plugin/flows/FlowHost.h"
#include "plugin/flows/History.h"

class CorvalenRestoreFlow {
 public:
  // What the destination chooser answered (an empty destination: cancelled), for the snapshot,
  // folder and generation it was opened for.
  struct Choice {
    juce::String checkpointId;
    juce::String folder;
    int64_t generation = 0;
    juce::File destination;
  };
  using HandOver = std::function<void(const Choice&)>;

  // `history` is the one a click opens and a chosen snapshot must still be listed in.
  CorvalenRestoreFlow(CorvalenFlowHost& host, CorvalenHistory& history) : host(host), history(history) {}

  // The restore control's click. Nothing while a restore runs; a hint without the helper or a
  // folder, outside History (which it opens) or without a listed snapshot selected; else opens
  // the destination chooser beside the project and hands its answer to `handOver` (the window's
  // calls `restore`).
  void click(HandOver handOver);
  // Restores the chosen snapshot into the destination, unless the window has left the chooser's
  // project or the snapshot has left History meanwhile (then says so, cancelled or not).
  void restore(const Choice& choice);
  // The restore control: shown with the selected snapshot's changes in History; enabled, or why not.
  CorvalenControlRule control() const;

  // A restore is queued and its result has not arrived: a second one is refused. Set only by the
  // flow; public so the window's rules read it (tests start a restore whose answer waits).
  bool inFlight = false;

 private:
  void run(const juce::String& checkpointId, const juce::String& destination);

  CorvalenFlowHost& host;
  CorvalenHistory& history;
};
