// The helper's health as the window shows it: whether it answered at least once and is online,
// what holds its port while that keeps it offline, a helper of another version restarted at most
// twice, and a launch failure flashed once per message; and the plug-in's own version beside it.
// Each health answer goes through `apply`, which then tells the window what changed. Message
// thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

#include "plugin/editor/AccountChip.h"
#include "plugin/editor/FlashLine.h"
#include "plugin/flows/HealthPolls.h"
#include "plugin/flows/HelperRestartFlow.h"
#include "plugin/flows/UpdateFlow.h"
#include "plugin/helper/HelperResult.h"

namespace pelmo_testing {
class EditorProbe;
}

class CorvalenHelperStatus {
 public:
  // What the helper's status reaches besides the flash: the restart of a helper of another
  // version, the update offer it withdraws, and the poll whose answer it takes.
  struct Flows {
    CorvalenHelperRestartFlow& restart;
    CorvalenUpdateFlow& update;
    CorvalenHealthPoll& poll;
  };
  // What it asks of the window.
  struct Window {
    // The DAW the window speaks of, which the reinstall text names.
    std::function<juce::String()> daw;
    // The job that starts the helper again when it is of another version. It may run after the
    // window is gone, so it holds nothing of the window.
    std::function<CorvalenHelperRestartFlow::Relaunch()> relaunch;
    // An answer was shown: the controls follow it, and an online helper is asked what changed
    // (everything when it `becameOnline`).
    std::function<void(bool onlineChanged, bool becameOnline)> answered;
  };

  CorvalenHelperStatus(CorvalenFlashLine& flash, Flows flows, Window window)
      : flash(flash), flows(flows), window(std::move(window)) {}

  // The plug-in's version (componentID "version"), placed by the window's layout.
  juce::Label versionLabel;
  // Its text and look, once the window's fonts are ready.
  void makeControls();

  // The helper answered, or was found missing, at least once.
  bool known() const { return isKnown; }
  const bool& online() const { return isOnline; }
  // What the account chip shows of it.
  CorvalenAccountChip::Helper chipFacts() const { return {isKnown, isOnline, portHolderMessage}; }

  // A health answer (or the restart's): online or not, the restart of a helper of another
  // version while fewer than two were tried (the window hears nothing until it ends), the
  // reinstall and launch-failure flashes, and the reconnection's.
  void apply(const CorvalenHelperResult& health);

 private:
  friend class pelmo_testing::EditorProbe;

  // Restarts the helper of another version; its answer comes back through `apply`.
  void restartForVersionMismatch();

  CorvalenFlashLine& flash;
  Flows flows;
  Window window;
  bool isKnown = false;
  bool isOnline = false;
  // The last launch failure flashed, so the next identical one is not flashed again.
  juce::String lastFailureMessage;
  // The whole sentence naming what holds the helper's port, while that keeps the helper offline.
  juce::String portHolderMessage;
};
