/*
 * Builds one JSON tree of the window: for each control its place, state, text, tooltip and
 * properties, then the project folder, the helper's state, the flash and the list. Two small
 * helpers find a control's text and tooltip by trying its type, so a control of another kind gets
 * an empty string and still appears. Values are read from the editor as it stands during the call,
 * and nothing in the editor is changed.
 */
#include "plugin/editor/EditorDump.h"

#include "plugin/editor/PluginEditor.h"
#include "plugin/host/PluginProcessor.h"

namespace {

juce::String controlText(juce::Component& control) {
  if (auto* button = dynamic_cast<juce::Button*>(&control)) return button->getButtonText();
  if (auto* label = dynamic_cast<juce::Label*>(&control)) return label->getText();
  // An id of 0 is JUCE's value for no selected item. The dump then carries the placeholder wording
  // instead of an empty text.
  if (auto* combo = dynamic_cast<juce::ComboBox*>(&control)) {
    return combo->getSelectedId() != 0 ? combo->getText() : combo->getTextWhenNothingSelected();
  }
  return {};
}

juce::String controlTooltip(juce::Component& control) {
  if (auto* client = dynamic_cast<juce::TooltipClient*>(&control)) return client->getTooltip();
  return {};
}

}  // namespace

juce::var corvalenEditorDump(CorvalenAudioProcessorEditor& editor) {
  juce::Array<juce::var> controls;
  for (auto* control : editor.controls()) {
    auto* object = new juce::DynamicObject();
    object->setProperty("componentID", control->getComponentID());
    // A control's bounds are relative to its parent. A control at x 20 inside a panel that sits at
    // x 100 in the editor is therefore reported at x 120.
    const auto bounds = editor.getLocalArea(control->getParentComponent(), control->getBounds());
    auto* rectangle = new juce::DynamicObject();
    rectangle->setProperty("x", bounds.getX());
    rectangle->setProperty("y", bounds.getY());
    rectangle->setProperty("width", bounds.getWidth());
    rectangle->setProperty("height", bounds.getHeight());
    object->setProperty("bounds", juce::var(rectangle));
    object->setProperty("visible", control->isVisible());
    object->setProperty("enabled", control->isEnabled());
    // The note field holds only the note's place: the note is the window's own data.
    object->setProperty("text", control == &editor.snapshotNoteEditor ? editor.snapshotNote : controlText(*control));
    object->setProperty("tooltip", controlTooltip(*control));
    auto* properties = new juce::DynamicObject();
    for (const auto& property : control->getProperties()) properties->setProperty(property.name, property.value);
    object->setProperty("properties", juce::var(properties));
    controls.add(juce::var(object));
  }
  auto* dump = new juce::DynamicObject();
  dump->setProperty("projectFolder", editor.audioProcessor.projectFolder);
  dump->setProperty("helperOnline", editor.helperStatus.online());
  dump->setProperty("flash", editor.flashLine.text());
  dump->setProperty("controls", controls);
  dump->setProperty("list", editor.listModel.webState());
  return juce::var(dump);
}
