/*
 * Copies the state of editor components into a tree of juce::var objects, one record per
 * component. webControlRecords writes the common keys, then adds others by casting to tooltip
 * client, button and label and by comparing with the note field, so the order of these steps fixes
 * the order of the keys. The tooltip's layout comes last, from a memo the caller owns and hands in
 * again for the next state.
 */
#include "plugin/web/WebControlRecords.h"

#include "plugin/web/WebGeometry.h"
#include "plugin/web/WebTextRuns.h"

namespace pelmo {

namespace {

constexpr const char* kNotePlaceholder = "e.g. tightened the drop, swapped pad sample...";

// The var takes over the released pointer and counts references to it; the other objects here are
// handed over the same way.
juce::var borderObject(juce::BorderSize<int> border) {
  auto object = std::make_unique<juce::DynamicObject>();
  object->setProperty("left", border.getLeft());
  object->setProperty("right", border.getRight());
  object->setProperty("top", border.getTop());
  object->setProperty("bottom", border.getBottom());
  return juce::var(object.release());
}

int labelWeight(const juce::Component& label) {
  const auto id = label.getComponentID();
  return id == "project-label" || id == "note-caption" || id == "version" ? 500 : 400;
}

}  // namespace

// Copies of the returned var share one layout object, and clearing drops only the memo's own
// references, so earlier records keep their layouts. With 128 texts held, a new one empties the
// map and leaves size 1; a text already held returns before the size is checked.
juce::var TooltipLayoutMemo::layoutFor(juce::LookAndFeel& lookAndFeel, const juce::String& text) {
  if (const auto found = layouts.find(text); found != layouts.end()) return found->second;
  if (layouts.size() >= kCapacity) layouts.clear();
  return layouts.emplace(text, corvalenWebTooltipLayout(lookAndFeel, text)).first->second;
}

juce::var webControlRecords(const std::vector<juce::Component*>& components, const juce::Component* noteField,
                            const juce::String& note, juce::LookAndFeel& lookAndFeel, TooltipLayoutMemo& memo) {
  auto controls = std::make_unique<juce::DynamicObject>();
  for (auto* component : components) {
    if (component == nullptr) continue;
    auto record = std::make_unique<juce::DynamicObject>();
    record->setProperty("bounds", webRectangle(boundsInEditor(*component)));
    // The component's own flag, whereas isEnabled below is also false when a parent is disabled.
    record->setProperty("visible", component->isVisible());
    record->setProperty("enabled", component->isEnabled());
    record->setProperty("wantsKeyboardFocus", component->getWantsKeyboardFocus());
    auto properties = std::make_unique<juce::DynamicObject>();
    for (const auto& property : component->getProperties()) properties->setProperty(property.name, property.value);
    record->setProperty("properties", juce::var(properties.release()));
    if (auto* client = dynamic_cast<juce::TooltipClient*>(component)) record->setProperty("tooltip", client->getTooltip());
    if (auto* button = dynamic_cast<juce::Button*>(component)) {
      record->setProperty("text", button->getButtonText());
      record->setProperty("tooltip", button->getTooltip());
      record->setProperty("toggled", button->getToggleState());
    }
    if (auto* label = dynamic_cast<juce::Label*>(component)) {
      record->setProperty("text", label->getText());
      record->setProperty("fontSize", static_cast<double>(label->getFont().getHeight()));
      record->setProperty("fontWeight", labelWeight(*label));
      record->setProperty("minHorizontalScale", static_cast<double>(label->getMinimumHorizontalScale()));
      record->setProperty("border", borderObject(label->getBorderSize()));
      record->setProperty("colour", webColourText(label->findColour(juce::Label::textColourId, false)));
      record->setProperty("justification", label->getJustificationType().getFlags());
    }
    // After the label and button branches, so the given note replaces any text they wrote.
    if (component == noteField) {
      record->setProperty("text", note);
      record->setProperty("placeholder", kNotePlaceholder);
    }
    // Without a tooltip key this is a void var, whose text is empty, so no layout is made.
    const auto tooltip = record->getProperty("tooltip").toString();
    if (tooltip.isNotEmpty()) record->setProperty("tooltipLayout", memo.layoutFor(lookAndFeel, tooltip));
    // Two components with the same ID leave one entry, holding the later record.
    controls->setProperty(component->getComponentID(), juce::var(record.release()));
  }
  return juce::var(controls.release());
}

}  // namespace pelmo
