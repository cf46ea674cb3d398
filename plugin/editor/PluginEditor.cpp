#include "plugin/editor/PluginEditor.h"

#include "plugin/host/PluginProcessor.h"

CorvalenAudioProcessorEditor::CorvalenAudioProcessorEditor(CorvalenAudioProcessor& owner)
    : juce::AudioProcessorEditor(owner), processor(owner) {
  setSize(960, 640);
}

CorvalenAudioProcessorEditor::~CorvalenAudioProcessorEditor() = default;

void CorvalenAudioProcessorEditor::paint(juce::Graphics& g) {
  g.fillAll(juce::Colour(0xff05060c));
  g.setColour(juce::Colour(0xffe5eaf1));
  g.setFont(18.0f);
  const auto folder = processor.projectFolder.trim();
  g.drawFittedText(folder.isEmpty() ? juce::String("Pelmo") : "Pelmo - " + folder,
                   getLocalBounds().reduced(24), juce::Justification::centred, 2);
}
