// The window's list as a component: it draws nothing (the page draws the list from its model,
// `CorvalenListModel`) and places its one header button (the editor's restore button) right of
// the header's subtitle, following the model's header.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "plugin/editor/ListModel.h"

class StatusListComponent : public juce::Component {
 public:
  explicit StatusListComponent(CorvalenListModel& model);
  ~StatusListComponent() override;

  void resized() override;
  void setHeaderButton(juce::Component* button);

  juce::Component::SafePointer<juce::Component> headerButton;

 private:
  CorvalenListModel& model;
};
