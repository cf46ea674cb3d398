// The web state: the whole window as one object for the page, keys always in the same order (the
// page's publisher compares serialised texts). Built afresh each time from the window's controls,
// facts and flows; only the note's edit menu, measured once, and the tooltip layouts are kept
// between builds (the encoded avatar is the page's). Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

#include "plugin/editor/FlashLine.h"
#include "plugin/editor/ListModel.h"
#include "plugin/editor/TransferStage.h"
#include "plugin/editor/WebPage.h"
#include "plugin/flows/AccountFlow.h"
#include "plugin/flows/FlowHost.h"
#include "plugin/flows/cloud/TransferDisplay.h"
#include "plugin/web/WebControlRecords.h"

class CorvalenWebState {
 public:
  // The window's side: its size, its controls and what they sit in.
  struct Window {
    juce::Component& editor;
    // The controls the page draws, in the state's order.
    std::function<std::vector<juce::Component*>()> controls;
    // The header card, the composer card and the list, which the tab order goes through.
    std::function<std::vector<juce::Component*>()> containers;
    std::function<juce::LookAndFeel&()> lookAndFeel;
    juce::TextEditor& noteEditor;
    juce::ComboBox& ideaSelector;
    const CorvalenListModel& list;
    // The project's DAW as the processor remembers it.
    std::function<juce::String()> daw;
  };
  // What the page shows besides: its own overlay and avatar, the flash line, the transfer, the account.
  struct Shown {
    CorvalenWebPage& page;
    const CorvalenFlashLine& flash;
    const CorvalenTransferStage& transferStage;
    const CorvalenTransferDisplay& transfer;
    const CorvalenAccountFlow& account;
  };

  // `host` gives the window's facts: the note, the view, the ideas, the helper and cloud states.
  CorvalenWebState(CorvalenFlowHost& host, Window window, Shown shown)
      : host(host), window(std::move(window)), shown(shown) {}

  // The state now; the page's pending note is taken first.
  juce::var build();

 private:
  // The ids of `controls` in tab order.
  juce::Array<juce::var> tabOrder(const juce::var& controls);
  // The idea selector's items, for the folder's `ideas`.
  juce::Array<juce::var> ideaItems(const juce::Array<CorvalenIdea>& ideas);

  CorvalenFlowHost& host;
  Window window;
  Shown shown;
  juce::var editMenu;
  pelmo::TooltipLayoutMemo tooltipLayouts;
};
