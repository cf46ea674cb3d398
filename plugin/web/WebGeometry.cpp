/*
 * Turns JUCE rectangles into plain script objects and adds up parent offsets to place a component
 * in the editor window.
 */
#include "plugin/web/WebGeometry.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace pelmo {

juce::var webRectangle(juce::Rectangle<int> area) {
  auto object = std::make_unique<juce::DynamicObject>();
  object->setProperty("x", area.getX());
  object->setProperty("y", area.getY());
  object->setProperty("width", area.getWidth());
  object->setProperty("height", area.getHeight());
  return juce::var(object.release());
}

juce::Rectangle<int> boundsInEditor(const juce::Component& component) {
  auto area = component.getBounds();
  for (auto* parent = component.getParentComponent(); parent != nullptr; parent = parent->getParentComponent()) {
    // The editor's own position stays out of the sum: x 10 inside a card at 20 gives 30.
    if (dynamic_cast<const juce::AudioProcessorEditor*>(parent) != nullptr) break;
    area.translate(parent->getX(), parent->getY());
  }
  return area;
}

}  // namespace pelmo
