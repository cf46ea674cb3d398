// What the page asks of the window's controls (the page's own actions are WebPage.h's): an idea,
// a row, back, a click. Each goes through the hidden control (the idea selector's item, the
// list's row, a button's click), so the window's enabled and visible rules hold for the page as
// for a native click; one meant for a state that has since changed (a list revision, a flash, an
// idea) is dropped without a word. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

#include "plugin/editor/FlashLine.h"
#include "plugin/editor/ListModel.h"
#include "plugin/editor/ListViews.h"
#include "plugin/flows/FlowHost.h"
#include "plugin/flows/History.h"
#include "plugin/flows/SaveFlow.h"

class CorvalenWebActions {
 public:
  // The controls the actions go through, and the window's handlers of a native pick or click.
  struct Window {
    juce::ComboBox& ideaSelector;
    // The selector's pick, as the window takes a native one.
    std::function<void()> ideaPicked;
    CorvalenListModel& list;
    // The buttons a click may reach, in the order it searches them by componentID.
    std::function<std::vector<juce::Button*>()> clickButtons;
    // A native click of a button.
    std::function<void(juce::Button*)> click;
    // The save button: its click is never dropped without a word.
    const juce::Button& save;
  };
  // What the actions read and go back to: the list's faces, the snapshots, the flash, the save.
  struct Flows {
    CorvalenListViews& listViews;
    const CorvalenHistory& snapshots;
    const CorvalenFlashLine& flash;
    CorvalenSaveFlow& save;
  };

  // `host` gives the folder's ideas as the selector lists them.
  CorvalenWebActions(CorvalenFlowHost& host, Window window, Flows flows)
      : host(host), window(std::move(window)), flows(flows) {}

  // Carries out the page's action `name`; false when it is dropped for a state that has since
  // changed.
  bool apply(const juce::String& name, const juce::var& action);

 private:
  bool pickIdea(const juce::var& action);
  bool selectRow(const juce::var& action);
  bool click(const juce::var& action);

  CorvalenFlowHost& host;
  Window window;
  Flows flows;
};
