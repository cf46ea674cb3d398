// The details of one list row (a change with its context and automation, or a snapshot) as a
// dialog overlay that the page lays out itself, with one "Done" button.
#pragma once

#include <juce_core/juce_core.h>

namespace pelmo {

// {kind "dialog", presentation "details", context, automation, title, message, icon "none",
// buttons [{text "Done", result 1, returnKey true, escapeKey true}]}; `automation` is copied
// unchanged (void is written as null).
juce::var rowDetailsOverlay(const juce::String& title, const juce::String& message, const juce::String& context,
                            const juce::var& automation);

}  // namespace pelmo
