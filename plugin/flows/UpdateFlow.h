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

  // What the flow knows, which the update control shows; changed only by the calls above and
  // their answers.
  // A check's request has not been answered.
  bool checkInFlight() const { return checking; }
  // An install's request has not been answered.
  bool installInFlight() const { return installing; }
  // A newer release is offered: the control installs it.
  bool available() const { return offered; }
  // Installed: the DAW must restart to load it. No check runs after it.
  bool restartRequired() const { return restartDue; }
  // The newest release the last check or install named, and where it is downloaded.
  const juce::String& latestVersion() const { return latest; }
  const juce::String& downloadUrl() const { return download; }

 private:
  CorvalenFlowHost& host;
  bool checking = false;
  bool installing = false;
  bool offered = false;
  bool restartDue = false;
  juce::String latest;
  juce::String download;
  int checkTicks = 0;
};
