// Creating an alternate idea and switching the current idea, as the idea selector starts them.
// Both read the folder's status first so that current changes are saved before (with the note
// typed in the window, through the save flow); an idea that lives in a folder of its own is
// offered for opening instead of being switched in place. One idea action runs at a time: the
// flow owns its running mark and target, and every way out of an action ends in `end`, so that
// state never outlives it. Creation: IdeaCreation.cpp; switching: IdeaSwitching.cpp. Message
// thread only.
#pragma once

#include <juce_core/juce_core.h>

#include "plugin/flows/FlowHost.h"
#include "plugin/flows/SaveFlow.h"
#include "plugin/helper/HelperResult.h"

class CorvalenIdeaFlow {
 public:
  CorvalenIdeaFlow(CorvalenFlowHost& host, CorvalenSaveFlow& saveFlow) : host(host), saveFlow(saveFlow) {}

  // The selector's "Create alternate idea..." entry: asks for a name, then creates the idea.
  void pickCreate();
  // The selector's entry of the listed idea `ideaId`: switches to it, or offers its folder.
  void pickIdea(const juce::String& ideaId);
  // Ends the idea action (its target and running mark cleared) and lets the controls follow.
  void end();

  // An idea action runs: the selector, history, save, sync and restore controls wait for it.
  // Set only by the flow; public so the window's rules can be checked one by one.
  bool running = false;
  juce::String pendingIdeaId;    // the idea being switched to
  juce::String pendingIdeaName;  // the name of the idea being created

 private:
  void promptCreate();
  void beginCreate();
  void statusBeforeCreate(const CorvalenHelperResult& result);
  void executeCreate();
  void beginSwitch(const juce::String& ideaId);
  void statusBeforeSwitch(const CorvalenHelperResult& result);
  void promptSaveBeforeSwitch();
  void continueSwitch();
  void executeSwitch(const CorvalenIdea& idea);
  // Marks the action running and lets the controls follow.
  void start();
  const CorvalenIdea* findIdea(const juce::String& id) const;
  void warn(const juce::String& title, const juce::String& message);

  CorvalenFlowHost& host;
  CorvalenSaveFlow& saveFlow;
};
