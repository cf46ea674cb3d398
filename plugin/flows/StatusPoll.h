// The status poll: what changed in the project folder since the last snapshot. One request at a
// time, keyed by folder so the windows of the process share it; a reply for a folder the window
// has left is dropped and the poll starts again for the folder it shows now. The window shows
// the answer (its list rows and the flags that decide whether a snapshot can be saved); the
// answer carries the stamp of the project's idea files too, read beside the request. Message
// thread only.
#pragma once

#include <functional>
#include <utility>

#include "plugin/flows/FlowHost.h"
#include "plugin/helper/HelperResult.h"

class CorvalenStatusPoll {
 public:
  using Show = std::function<void(const CorvalenHelperResult&)>;

  // `show` is how the window shows an answer for the folder it shows.
  CorvalenStatusPoll(CorvalenFlowHost& host, Show show) : host(host), show(std::move(show)) {}

  // Asks the helper for the folder's status, unless a request is in flight or there is no folder.
  void request();

  // A request is in flight: set by `request`, cleared by its answer. Public so the window's rules
  // and tests read it.
  bool inFlight = false;

 private:
  CorvalenFlowHost& host;
  Show show;
};
