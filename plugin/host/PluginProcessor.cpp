/*
 * Sound goes straight through, and the work lies in the saved state, the DAW guess and the search
 * for the helper program. getStateInformation writes the folder and DAW as an XML chunk, and
 * setStateInformation reads them back through setProjectFolder and rememberProjectDAW. A chunk
 * with an unsupported schema is instead held in preservedState, which takes over every save while
 * it is non-empty. projectDAWKnown tells getProjectDAW whether projectDAW can be returned as it is
 * or the folder must be scanned first.
 */
#include "plugin/host/PluginProcessor.h"

#include <dlfcn.h>

#include "internal/base/support_paths.h"
#include "plugin/account/AccountSession.h"
#include "plugin/host/FontWarmUp.h"
#include "plugin/helper/HelperLifecycle.h"
#include "plugin/helper/HelperProcess.h"
#include "plugin/helper/HelperRestart.h"
#include "plugin/runtime/HostShutdown.h"
#include "plugin/editor/PluginEditor.h"

namespace {

// These names are the saved format: renaming one would make chunks in existing projects unreadable
// or lose that value on load.
const juce::Identifier stateType("CorvalenState");
const juce::Identifier schemaVersionKey("schemaVersion");
const juce::Identifier projectFolderKey("projectFolder");
const juce::Identifier projectDAWKey("projectDAW");

// "0" and "1" with any leading zeros; anything else belongs to a newer plug-in.
bool isSupportedSchema(const juce::String& value) {
  // At most nine digits are parsed, so the number cannot overflow: "01" gives 1 and passes, while
  // "2", "1.0" and an empty string do not.
  const auto trimmed = value.trim();
  return trimmed.isNotEmpty() && trimmed.length() < 10 && trimmed.containsOnly("0123456789") &&
         trimmed.getLargeIntValue() < 2;
}

bool isProjectDocumentName(const juce::String& name, const char* extension) {
  return name.endsWithIgnoreCase(juce::String(".") + extension);
}

juce::File currentModuleFile() {
  // Looking up the address of a function in this module gives the module's own path, where asking
  // for the process's program could give the host's.
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&currentModuleFile), &info) == 0 ||
      info.dli_fname == nullptr) {
    return {};
  }
  // The loader may report a relative path, which is resolved against the working directory; an
  // absolute one passes through getChildFile unchanged.
  return juce::File(juce::File::getCurrentWorkingDirectory().getChildFile(
      juce::String::fromUTF8(info.dli_fname)));
}

juce::File helperBesideBundleExecutable(const juce::File& binary) {
  if (!corvalenIsRegularFile(binary)) return {};
  // For example, Contents/MacOS/Plugin leads to Contents/Resources/tamsel. The result is not
  // checked for existence here.
  return binary.getParentDirectory().getSiblingFile("Resources").getChildFile("tamsel");
}

}  // namespace

CorvalenAudioProcessor::CorvalenAudioProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      instanceId(juce::Uuid().toString()),
      madeAtMs(juce::Time::currentTimeMillis()) {}

// A host that scans plug-ins releases the module right after it made an instance: JUCE then deletes
// its list of fonts, which must not happen while the list is still being made.
CorvalenAudioProcessor::~CorvalenAudioProcessor() { corvalenAwaitFontWarmUp(); }

const juce::String CorvalenAudioProcessor::getName() const { return "Pelmo"; }
void CorvalenAudioProcessor::prepareToPlay(double, int) {}
void CorvalenAudioProcessor::releaseResources() {}

void CorvalenAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) {
  // Sound passes through; only output channels without an input are silenced, so whatever the
  // host left in them is never heard.
  if (buffer.hasBeenCleared()) return;
  const int inputs = getTotalNumInputChannels();
  const int outputs = getTotalNumOutputChannels();
  // With 1 input and 2 outputs only channel 1 is cleared; with equal counts the loop does nothing.
  for (int channel = inputs; channel < outputs; ++channel) {
    buffer.clear(channel, 0, buffer.getNumSamples());
  }
}

double CorvalenAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool CorvalenAudioProcessor::acceptsMidi() const { return false; }
bool CorvalenAudioProcessor::producesMidi() const { return false; }
bool CorvalenAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* CorvalenAudioProcessor::createEditor() {
  auto session = CorvalenAccountSession::shared();
  // While the host is terminating the editor is still made, but the hooks and the session are not
  // armed again.
  if (!corvalenHostIsTerminating()) {
    armHooks();
    // A module-level shutdown stopped the session; this editor is its next use.
    session->rearm();
  }
  return new CorvalenAudioProcessorEditor(*this, std::move(session));
}

bool CorvalenAudioProcessor::hasEditor() const { return true; }
int CorvalenAudioProcessor::getNumPrograms() { return 1; }
int CorvalenAudioProcessor::getCurrentProgram() { return 0; }
void CorvalenAudioProcessor::setCurrentProgram(int) {}
const juce::String CorvalenAudioProcessor::getProgramName(int) { return {}; }
void CorvalenAudioProcessor::changeProgramName(int, const juce::String&) {}

void CorvalenAudioProcessor::getStateInformation(juce::MemoryBlock& destination) {
  if (!preservedState.isEmpty()) {
    destination = preservedState;
    return;
  }
  juce::ValueTree state(stateType);
  state.setProperty(schemaVersionKey, 1, nullptr);
  state.setProperty(projectFolderKey, projectFolder, nullptr);
  // An empty DAW is left out of the chunk, so the next load leaves it unknown and the folder is
  // scanned again.
  if (projectDAW.isNotEmpty()) state.setProperty(projectDAWKey, projectDAW, nullptr);
  if (auto xml = state.createXml()) copyXmlToBinary(*xml, destination);
}

void CorvalenAudioProcessor::setStateInformation(const void* data, int sizeInBytes) {
  // JUCE's reader checks the size, the magic and a positive length, and stops at a zero byte.
  const auto xml = getXmlFromBinary(data, sizeInBytes);
  // An unreadable chunk or one with another tag changes nothing, not even a preserved chunk.
  if (xml == nullptr || !xml->getTagName().equalsIgnoreCase(stateType.toString())) return;

  // A chunk without a version attribute counts as version 1.
  if (!isSupportedSchema(xml->getStringAttribute(schemaVersionKey, "1"))) {
    // A newer plug-in wrote this: keep every byte so saving the project does not lose it.
    preservedState = juce::MemoryBlock(data, static_cast<size_t>(sizeInBytes));
    setProjectFolder({});
    pendingSnapshotNote.clear();
    return;
  }
  // Without this reset, getStateInformation would go on returning the newer chunk in place of the
  // state loaded here.
  preservedState.reset();
  const auto state = juce::ValueTree::fromXml(*xml);
  // The folder must be set before the DAW, because a changed folder clears projectDAW.
  setProjectFolder(state.getProperty(projectFolderKey).toString());
  rememberProjectDAW(state.getProperty(projectDAWKey).toString());
  // rememberProjectDAW marks even an empty value as known; this undoes that, so getProjectDAW
  // scans the folder when the chunk names no valid DAW.
  projectDAWKnown = projectDAW.isNotEmpty();
  pendingSnapshotNote.clear();
}

bool CorvalenAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const {
  const auto output = layouts.getMainOutputChannelSet();
  if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo()) {
    return false;
  }
  // Input and output must match, so mono to stereo is refused, and so is an output without an
  // input.
  return layouts.getMainInputChannelSet() == output;
}

void CorvalenAudioProcessor::setProjectFolder(juce::String folder) {
  // Only a real change of folder drops the DAW: "/a" and "/a " count as the same, though the text
  // is stored untrimmed.
  if (folder.trim() != projectFolder.trim()) {
    projectDAW.clear();
    projectDAWKnown = false;
  }
  projectFolder = std::move(folder);
}

void CorvalenAudioProcessor::rememberProjectDAW(const juce::String& daw) {
  const auto value = daw.trim().toLowerCase();
  // Unrecognised text becomes empty but still counts as known, so it does not cause a scan.
  projectDAW = (value == "ableton" || value == "fl-studio" || value == "mixed") ? value : juce::String();
  projectDAWKnown = true;
}

juce::String CorvalenAudioProcessor::getProjectDAW() {
  if (projectDAWKnown) return projectDAW;
  const auto folder = projectFolder.trim();
  // An empty or relative folder is not scanned and leaves the DAW unknown, so a later call can try
  // again.
  if (!folder.startsWithChar('/') && !folder.startsWithChar('~')) return projectDAW;
  bool hasSet = false;
  bool hasFLProject = false;
  // The scan covers files directly in the folder, not its subfolders.
  for (const auto& entry : juce::RangedDirectoryIterator(juce::File(folder), false, "*",
                                                         juce::File::findFiles)) {
    const auto name = entry.getFile().getFileName();
    hasSet = hasSet || isProjectDocumentName(name, "als");
    hasFLProject = hasFLProject || isProjectDocumentName(name, "flp");
  }
  // Finding neither kind is remembered too, so the disk is not read again on each call.
  rememberProjectDAW(hasSet && hasFLProject ? "mixed" : hasSet ? "ableton" : hasFLProject ? "fl-studio" : "");
  return projectDAW;
}

void CorvalenAudioProcessor::rememberCloudRemote(const CorvalenCloudRemote& remote) {
  // A remote that arrives after the folder changed is dropped. The saved folder must be stored
  // trimmed for this comparison to match.
  if (savedCloudConnectionFolder != projectFolder.trim()) return;
  savedCloudConnection.remote = remote;
  savedCloudConnection.found = true;
}

juce::File CorvalenAudioProcessor::findHelperExecutable() const {
  const auto besideModule = helperBesideBundleExecutable(currentModuleFile());
  const auto besideExecutable = helperBesideBundleExecutable(
      juce::File::getSpecialLocation(juce::File::currentExecutableFile));
  const juce::File perUser(juce::String::fromUTF8(base::pelmoSupportFilePath("tamsel").c_str()));
  // Folders of earlier releases, beside the per-user support folder.
  const auto earlierFolders = perUser.getParentDirectory().getParentDirectory();
  const auto library = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory);
  const juce::File candidates[] = {
      besideModule,
      besideExecutable,
      perUser,
      earlierFolders.getChildFile("Corvalen").getChildFile("tamsel"),
      library.getChildFile("Corvalen").getChildFile("tamsel"),
  };
  // The order of the list decides: the first candidate that is a regular file wins.
  for (const auto& candidate : candidates) {
    if (corvalenIsRegularFile(candidate)) return candidate;
  }
  // Nothing was found, so the preferred location that could be worked out is returned, even though
  // no helper is there.
  if (besideModule.getFullPathName().isNotEmpty()) return besideModule;
  if (besideExecutable.getFullPathName().isNotEmpty()) return besideExecutable;
  return perUser;
}

bool CorvalenAudioProcessor::restartHelperAtPath(const juce::File& helper) {
  return corvalenRestartHelper(CorvalenHelperLifecycle::shared(), helper, [] { corvalenStopLaunchedHelpers(); });
}

// JUCE's VST3 wrapper creates each instance through this factory and owns the processor.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() {
  // The host's own instances only: the first window of the process then finds the fonts listed.
  corvalenStartFontWarmUp();
  return new CorvalenAudioProcessor();
}
