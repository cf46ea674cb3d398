// The plug-in window. Until the page is embedded it shows the bound project folder on the
// window's background; it owns no thread and sends no request, so opening and closing it is
// always cheap for the host.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class CorvalenAudioProcessor;

class CorvalenAudioProcessorEditor : public juce::AudioProcessorEditor {
 public:
  explicit CorvalenAudioProcessorEditor(CorvalenAudioProcessor& processor);
  ~CorvalenAudioProcessorEditor() override;

  void paint(juce::Graphics& g) override;

 private:
  CorvalenAudioProcessor& processor;
  JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CorvalenAudioProcessorEditor)
};
