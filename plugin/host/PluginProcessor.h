// The audio processor the host creates for each instance of the plug-in. It passes sound through
// untouched; its job is to bind the instance to a project folder and keep that binding in the
// host's project through the state chunk, whose byte layout the helper also reads and rewrites
// inside Ableton sets.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "plugin/cloud/LocalCloudConnection.h"

class CorvalenAudioProcessor : public juce::AudioProcessor {
 public:
  CorvalenAudioProcessor();
  ~CorvalenAudioProcessor() override;

  const juce::String getName() const override;
  void prepareToPlay(double sampleRate, int samplesPerBlock) override;
  void releaseResources() override;
  void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
  double getTailLengthSeconds() const override;
  bool acceptsMidi() const override;
  bool producesMidi() const override;
  bool isMidiEffect() const override;
  juce::AudioProcessorEditor* createEditor() override;
  bool hasEditor() const override;
  int getNumPrograms() override;
  int getCurrentProgram() override;
  void setCurrentProgram(int index) override;
  const juce::String getProgramName(int index) override;
  void changeProgramName(int index, const juce::String& name) override;
  void getStateInformation(juce::MemoryBlock& destination) override;
  void setStateInformation(const void* data, int sizeInBytes) override;
  bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

  void setProjectFolder(juce::String folder);
  void rememberProjectDAW(const juce::String& daw);
  juce::String getProjectDAW();
  void rememberCloudRemote(const CorvalenCloudRemote& remote);

  // Where the helper program is expected: beside the plug-in binary first, then the per-user
  // folders. Always a path, so a missing helper can be reported with where it should be.
  juce::File findHelperExecutable() const;
  // Starts the given helper once nothing has answered several health checks (stopping first the
  // helper this process started, if it still runs), unless the lifecycle's back-off forbids a
  // launch. Runs on a worker thread; uses nothing of an instance (a restart job may outlive the
  // processor that asked for it).
  static bool restartHelperAtPath(const juce::File& helper);

  // Names this instance, not its project, in the open-project handoff (never saved: a copy of a
  // track or a reopened set is another instance).
  const juce::String instanceId;
  // When this instance was made (the system clock, as file times are): an instance made before an
  // open-project handoff was written belongs to a set that was already open, never to the set
  // being opened.
  const int64_t madeAtMs;
  juce::String projectFolder;  // stored exactly as given; saved in the state chunk
  juce::String projectDAW;     // "ableton", "fl-studio", "mixed" or empty
  bool projectDAWKnown = false;
  juce::String pendingSnapshotNote;  // the editor's note field; not saved
  juce::MemoryBlock preservedState;  // a chunk of a newer schema, handed back unchanged
  juce::String savedCloudConnectionFolder;
  CorvalenLocalCloudConnection savedCloudConnection;

 private:
  JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CorvalenAudioProcessor)
};
