// The `controls` object of the web state: one record per editor control, keyed by componentID,
// copied from the hidden JUCE components (geometry in editor pixels, visibility, enabled state,
// component properties, texts, label styling) plus the tooltip layout of every non-empty tooltip.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <vector>

namespace pelmo {

// Tooltip layouts by text, kept for the editor's life so each text is laid out once. Emptied whole
// when a miss finds it full.
class TooltipLayoutMemo {
 public:
  static constexpr std::size_t kCapacity = 128;
  juce::var layoutFor(juce::LookAndFeel& lookAndFeel, const juce::String& text);
  std::size_t size() const { return layouts.size(); }

 private:
  std::map<juce::String, juce::var> layouts;
};

// The records of `components`, in their order. `noteField` gets the text `note` and the note's
// placeholder; labels whose componentID is "project-label", "note-caption" or "version" have
// weight 500.
juce::var webControlRecords(const std::vector<juce::Component*>& components, const juce::Component* noteField,
                            const juce::String& note, juce::LookAndFeel& lookAndFeel, TooltipLayoutMemo& memo);

}  // namespace pelmo
