// Restarting the DAW to use an installed update: the restart script starts at the producer's
// click, and the window's timer reaps it without waiting; the flash says what happens and, when
// the script fails, why. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "plugin/editor/EditorServices.h"
#include "plugin/editor/FlashLine.h"

namespace pelmo_testing {
class EditorProbe;
}

class CorvalenDawRestart {
 public:
  CorvalenDawRestart(const CorvalenEditorServices& services, CorvalenFlashLine& flash)
      : services(services), flash(flash) {}

  // The script runs (and the update button says so).
  bool pending() const { return isPending; }
  // Starts the script, which asks the host to quit and opens it again on the host's open
  // document (the one in `hostProjectFolder`), and flashes that; or flashes why it cannot.
  void start(const juce::String& hostProjectFolder);
  // Reaps the script once it ended, and flashes its failure; whether it ended.
  bool reap();

 private:
  friend class pelmo_testing::EditorProbe;

  const CorvalenEditorServices& services;
  CorvalenFlashLine& flash;
  bool isPending = false;
};
