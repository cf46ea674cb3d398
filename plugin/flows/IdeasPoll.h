// The ideas poll: the idea list of the selector. The helper lists the ideas; when it cannot, the
// store's own files do (the client falls back to them), so the selector works while the helper
// starts or is out of date. One request at a time; a reply for a folder or generation the window
// has left is dropped and asked again while the helper is online with a folder. The window shows
// the answer (it never moves to another folder). Message thread only.
#pragma once

#include <functional>
#include <utility>

#include "plugin/flows/FlowHost.h"
#include "plugin/helper/HelperResult.h"

class CorvalenIdeasPoll {
 public:
  using Show = std::function<void(const CorvalenHelperResult&)>;

  // `show` is how the window shows an answer for the project it shows.
  CorvalenIdeasPoll(CorvalenFlowHost& host, Show show) : host(host), show(std::move(show)) {}

  // Asks the helper for the folder's ideas, unless a request is in flight or there is no folder.
  void request();
  // The stamp of the project's idea files that came with a status answer: when it differs from
  // the one read with the list shown, the ideas changed (here, in another window or from the
  // command line) and the list is asked for again; no request otherwise.
  void followStamp(const juce::String& stamp);

  // A request is in flight. Public so the window's rules and tests read it.
  bool inFlight = false;

 private:
  CorvalenFlowHost& host;
  Show show;
  juce::String listedStamp;  // read with the list shown
};
