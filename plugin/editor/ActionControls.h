// The save, restore, history and update buttons and the save reminder: whether each is visible
// and enabled, what it says and why it is disabled (the flows' rules, the first failing
// condition in a fixed order), and what the update button and the reminder's "Don't show again"
// do when clicked. The window owns and places the controls; this gives them their faces.
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

#include "plugin/editor/DawRestart.h"
#include "plugin/flows/FlowHost.h"
#include "plugin/flows/RestoreFlow.h"
#include "plugin/flows/SaveFlow.h"
#include "plugin/flows/UpdateFlow.h"

class CorvalenActionControls {
 public:
  // The controls given their faces here.
  struct Controls {
    juce::TextButton& save;
    juce::TextButton& restore;
    juce::TextButton& history;
    juce::TextButton& update;
    juce::Label& saveHint;
    juce::TextButton& hideSaveHint;
  };
  // The flows whose rules the controls show, and the ones the update button starts.
  struct Flows {
    const CorvalenSaveFlow& save;
    const CorvalenRestoreFlow& restore;
    CorvalenUpdateFlow& update;
    CorvalenDawRestart& dawRestart;
  };
  // What the controls ask of the window.
  struct Window {
    // A control's text or visibility changed: the window lays out and repaints.
    std::function<void()> changed;
    // Restore, which sits in the list's header, was shown or hidden: the list lays out.
    std::function<void()> restoreShownChanged;
    // The folder of the project the host has open, which the DAW's restart opens again.
    std::function<juce::String()> hostProjectFolder;
    // The helper program the update is installed with.
    std::function<juce::File()> helperExecutable;
  };

  // `host` gives the window's facts (the history button reads them) and its flash.
  CorvalenActionControls(CorvalenFlowHost& host, Controls controls, Flows flows, Window window)
      : host(host), controls(controls), flows(flows), window(std::move(window)) {}

  // The controls' fixed texts, looks and tooltips; Save and Update start disabled.
  void makeControls();
  void updateSave();
  void updateRestore();
  void updateHistory();
  void updateUpdate();

  // "Don't show again": the preference is written for every instance and the reminder hides, or
  // a flash says it could not be written.
  void hideSaveReminder();
  // The update button: restarts the DAW after an installed update, else installs the offered one.
  void updateClicked();

 private:
  CorvalenFlowHost& host;
  Controls controls;
  Flows flows;
  Window window;
};
