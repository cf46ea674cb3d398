// A VST3 plug-in that does nothing: stereo in and out, untouched; no editor, no parameters, no
// threads or timers of its own. The idle benchmark (bench/window_idle_bench.sh) loads it in the
// test host to tell what hosting any VST3 built like Pelmo costs the host from what Pelmo adds.
#include <juce_audio_processors/juce_audio_processors.h>

namespace {

class IdleBaselineProcessor final : public juce::AudioProcessor {
 public:
  IdleBaselineProcessor()
      : juce::AudioProcessor(BusesProperties()
                                 .withInput("Input", juce::AudioChannelSet::stereo(), true)
                                 .withOutput("Output", juce::AudioChannelSet::stereo(), true)) {}

  const juce::String getName() const override { return JucePlugin_Name; }
  void prepareToPlay(double, int) override {}
  void releaseResources() override {}
  void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
  double getTailLengthSeconds() const override { return 0.0; }
  bool acceptsMidi() const override { return false; }
  bool producesMidi() const override { return false; }
  juce::AudioProcessorEditor* createEditor() override { return nullptr; }
  bool hasEditor() const override { return false; }
  int getNumPrograms() override { return 1; }
  int getCurrentProgram() override { return 0; }
  void setCurrentProgram(int) override {}
  const juce::String getProgramName(int) override { return {}; }
  void changeProgramName(int, const juce::String&) override {}
  void getStateInformation(juce::MemoryBlock&) override {}
  void setStateInformation(const void*, int) override {}
};

}  // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new IdleBaselineProcessor(); }
