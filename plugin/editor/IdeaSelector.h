// The idea selector (componentID "idea-selector"): the folder's ideas with the current one
// selected and "Create alternate idea..." after them, enabled while the helper is online, a folder
// is chosen and no idea action or transfer runs, with a tooltip saying why not. A pick goes to the
// idea flow. It shows the window's list of ideas, which the ideas poll's answers replace. Message
// thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "plugin/flows/FlowHost.h"
#include "plugin/flows/IdeaFlow.h"
#include "plugin/helper/HelperResult.h"

class CorvalenIdeaSelector : public juce::ComboBox {
 public:
  // The entry that starts a new idea.
  static constexpr int createIdeaItemId = 10000;

  // `ideas` is the window's list, which the selector shows and the answers below replace.
  CorvalenIdeaSelector(CorvalenFlowHost& host, CorvalenIdeaFlow& flow, juce::Array<CorvalenIdea>& ideas);

  // Its items, selection, placeholder, enabled state and tooltip from the window's facts.
  void update();
  // The producer picked an entry: an idea or the creation go to the idea flow; anything else
  // shows the current idea again.
  void selectionChanged();
  // The ideas poll's answer for `folder`: its ideas, the current one the idea whose folder the
  // window shows; a failure empties the list and flashes why.
  void apply(const CorvalenHelperResult& answer, const juce::String& folder);

 private:
  void resetToCurrent();
  // The current idea is the one whose own folder the window shows, unless the current one is an
  // alternate the helper knows without a folder.
  void markCurrentIdeaOfFolder(const juce::String& folder);

  CorvalenFlowHost& host;
  CorvalenIdeaFlow& flow;
  juce::Array<CorvalenIdea>& ideas;
};
