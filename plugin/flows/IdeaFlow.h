// Creating an alternate idea and switching the current idea, as the idea selector starts them.
// Both read the folder's status first so that current changes are saved before (with the note
// typed in the window, through the save flow); an idea that lives in a folder of its own is
// offered for opening instead of being switched in place. One idea action runs at a time: the
// flow owns its running mark and target, and every way out of an action ends in `end`, so that
// state never outlives it. Message thread only.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "plugin/flows/FlowHost.h"
#include "plugin/flows/SaveFlow.h"
#include "plugin/helper/HelperResult.h"
#include "plugin/runtime/Clock.h"

class CorvalenIdeaFlow {
 public:
  // What opening another folder's idea reads besides the window: the clock and scheduler it
  // waits with, the open-project handoff file the helper leaves, and the plug-in instance that
  // asks (the handoff names it).
  struct Opening {
    CorvalenEditorClock& clock;
    CorvalenEditorScheduler& scheduler;
    juce::File handoffFile;
    juce::String instance;
  };

  CorvalenIdeaFlow(CorvalenFlowHost& host, CorvalenSaveFlow& saveFlow, Opening opening)
      : host(host), saveFlow(saveFlow), opening(std::move(opening)) {}

  // The selector's "Create alternate idea..." entry: asks for a name, then creates the idea.
  void pickCreate();
  // The selector's entry of the listed idea `ideaId`: switches to it, or offers its folder.
  void pickIdea(const juce::String& ideaId);
  // Ends the idea action (its target and running mark cleared) and lets the controls follow.
  void end();
  // Offers to open the folder of `idea`, an idea that lives in a project folder of its own; once
  // the producer agrees, the helper opens it and the flow follows the handoff until the set's
  // window takes it, it is withdrawn, or 15 s pass (then the flow withdraws it itself and a box
  // names the folder).
  void offerOpening(const CorvalenIdea& idea);

  // An idea action runs: the selector, history, save, sync and restore controls wait for it.
  // Set only by the flow (start and end); the window reads them for its controls.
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
  std::optional<CorvalenIdea> findIdea(const juce::String& id) const;
  void warn(const juce::String& title, const juce::String& message);
  void open(const CorvalenIdea& idea);
  void followOpening(const CorvalenIdea& idea, uint64_t revision, int64_t deadlineMs,
                     const juce::String& handoffWritten);
  // A box that names the idea's folder, for the producer to open by hand.
  void nameIdeaFolder(const CorvalenIdea& idea);

  CorvalenFlowHost& host;
  CorvalenSaveFlow& saveFlow;
  Opening opening;
  // The scheduler's checks of an opening hold a weak reference: none runs after the flow is gone.
  std::shared_ptr<int> lifetime = std::make_shared<int>(0);
};
