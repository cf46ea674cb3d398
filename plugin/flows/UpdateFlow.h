// Checking for a newer release (on opening, when the helper comes online, every 240 ticks) and
// installing it on the producer's click: the helper downloads, verifies and installs; after that
// the update control restarts the DAW (the window's part) and no further check runs in this
// window. The flow owns what it knows of the release and whether a check or an install runs.
// Message thread only.
#pragma once

#include <juce_core/juce_core.h>

#include "plugin/flows/FlowHost.h"

class CorvalenUpdateFlow {
 public:
  explicit CorvalenUpdateFlow(CorvalenFlowHost& host) : host(host) {}

  // Asks for the newest release, unless a check or an install runs or an install is done.
  void check();
  // The window's timer tick: every 240th asks again.
  void tick();
  // The update control's click when no DAW restart is due: nothing unless an update is
  // available; else marks the install running, shows "Installing Pelmo update..." and returns
  // true, and the window then calls `install`.
  bool click();
  // Installs through the helper at `helper` (started first when it is not running).
  void install(const juce::File& helper, const juce::String& installedVersion);
  // What a replaced or outdated helper offered no longer holds.
  void withdrawOffer();

  // Set only by the flow; public so the window's rules can be checked one by one.
  bool checkInFlight = false;
  bool installInFlight = false;
  bool available = false;
  // Installed: the DAW must restart to load it.
  bool restartRequired = false;
  juce::String latestVersion;
  juce::String downloadUrl;
  int checkTicks = 0;

 private:
  CorvalenFlowHost& host;
};
