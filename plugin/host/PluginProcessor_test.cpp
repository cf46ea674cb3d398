/*
 * Checks how the plug-in processor saves and restores its state, finds a project's DAW, remembers
 * a cloud remote, and handles bus layouts and audio. State tests build a chunk by hand or save
 * one, load it through setStateInformation, then compare the fields and the bytes of the next
 * save. Each test gets its own JUCE session and processor, while one temporary home folder serves
 * the whole suite. After each test the JUCE shutdown objects are deleted while the fixture's
 * processor still exists, which runs any armed host-shutdown guard before the next test starts.
 */
#include "plugin/host/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "plugin/runtime/HostShutdown.h"

namespace {

// The host's view of a chunk: the bytes as a text, so a failure shows them.
std::string bytesOf(const juce::MemoryBlock& block) {
  // The size is passed explicitly because a chunk contains zero bytes, in its length field and at
  // its end, where a plain C string would stop.
  return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

// Builds a chunk around any text, so tests can load states the processor itself would not write.
// The layout is four magic bytes, the text's length as a little-endian 32-bit integer, the text,
// then one zero byte that the length does not count.
juce::MemoryBlock chunk(const std::string& xml) {
  juce::MemoryBlock block;
  juce::MemoryOutputStream out(block, false);
  out.write("VC2!", 4);
  out.writeInt(static_cast<int>(xml.size()));
  out.write(xml.data(), xml.size());
  out.writeByte(0);
  return block;
}

class ProcessorTest : public ::testing::Test {
 protected:
  // An editor brings up the account session, which reads and writes per-user files.
  static void SetUpTestSuite() {
    // TemporaryFile only picks an unused path, so the directory has to be made separately.
    home = new juce::TemporaryFile();
    home->getFile().createDirectory();
    ::setenv("HOME", home->getFile().getFullPathName().toRawUTF8(), 1);
    ::setenv("XDG_CONFIG_HOME", home->getFile().getChildFile(".config").getFullPathName().toRawUTF8(), 1);
  }
  static void TearDownTestSuite() {
    // The contents go first because TemporaryFile's destructor does not delete recursively and
    // would fail on a folder that still holds files.
    home->getFile().deleteRecursively();
    delete home;
  }
  // Runs before the fixture's members are destroyed. If the shutdown hooks were armed, deleting
  // their guard calls runShutdowns(false), which runs the registered callbacks but keeps them for
  // later use.
  void TearDown() override { juce::DeletedAtShutdown::deleteAll(); }
  static inline juce::TemporaryFile* home = nullptr;
  // Declared before the processor, so JUCE is initialised before the processor is built and shut
  // down after it is destroyed.
  juce::ScopedJuceInitialiser_GUI gui;
  CorvalenAudioProcessor processor;
};

TEST_F(ProcessorTest, NewProcessorWritesTheMinimalChunk) {
  juce::MemoryBlock block;
  processor.getStateInformation(block);
  const std::string expectedXml =
      R"(<?xml version="1.0" encoding="UTF-8"?> <CorvalenState schemaVersion="1" projectFolder=""/>)";
  // 4 magic bytes, 4 length bytes, 90 bytes of XML and 1 zero byte make 99.
  ASSERT_EQ(block.getSize(), 99u);
  // 0x5a is 90, stored low byte first. The count of 4 keeps the three zero bytes that would
  // otherwise end the string.
  EXPECT_EQ(bytesOf(block), std::string("VC2!") + std::string("\x5a\x00\x00\x00", 4) + expectedXml +
                                std::string(1, '\0'));
}

TEST_F(ProcessorTest, NewProcessorHasEmptyFieldsAndStereoBuses) {
  EXPECT_TRUE(processor.projectFolder.isEmpty());
  EXPECT_FALSE(processor.projectDAWKnown);
  EXPECT_FALSE(processor.savedCloudConnection.found);
  EXPECT_EQ(processor.getName(), "Pelmo");
  // The counts are asserted, not just expected, because getBus returns null for a bus that does
  // not exist and the lines below dereference it.
  ASSERT_EQ(processor.getBusCount(true), 1);
  ASSERT_EQ(processor.getBusCount(false), 1);
  EXPECT_EQ(processor.getBus(true, 0)->getName(), "Input");
  EXPECT_EQ(processor.getBus(false, 0)->getName(), "Output");
  EXPECT_EQ(processor.getBus(true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
  EXPECT_EQ(processor.getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
}

// The é is character 233, so the saved XML must hold it as &#233; and loading must turn it back.
// Saving the restored processor has to give the same bytes again.
TEST_F(ProcessorTest, FolderAndDawRoundTripWithCharacterReferences) {
  processor.setProjectFolder(juce::String::fromUTF8("/Users/a/Caf\xc3\xa9 Song Project"));
  // The trailing space and the capital are deliberate: the saved and restored name must be
  // "ableton".
  processor.rememberProjectDAW("Ableton ");
  juce::MemoryBlock block;
  processor.getStateInformation(block);
  EXPECT_NE(bytesOf(block).find("projectFolder=\"/Users/a/Caf&#233; Song Project\" projectDAW=\"ableton\"/>"),
            std::string::npos)
      << bytesOf(block);

  CorvalenAudioProcessor restored;
  // Set beforehand to show that loading a state clears a note still being typed.
  restored.pendingSnapshotNote = "typing";
  restored.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
  EXPECT_EQ(restored.projectFolder, juce::String::fromUTF8("/Users/a/Caf\xc3\xa9 Song Project"));
  EXPECT_EQ(restored.projectDAW, "ableton");
  EXPECT_TRUE(restored.projectDAWKnown);
  EXPECT_TRUE(restored.pendingSnapshotNote.isEmpty());
  juce::MemoryBlock again;
  restored.getStateInformation(again);
  EXPECT_EQ(bytesOf(again), bytesOf(block));
}

struct SchemaCase {
  const char* attribute;  // the schemaVersion attribute as written, or null for none
  // True when the fields are read from the chunk; false when they are ignored and the whole chunk
  // is kept for the next save.
  bool supported;
};

// Spaces around the number and a leading zero are accepted, and a missing version counts as
// readable. An empty, negative, fractional or newer version is not, nor is 1 padded to ten digits.
TEST_F(ProcessorTest, SchemaVersionsAreReadOrPreservedByteForByte) {
  const SchemaCase cases[] = {
      {nullptr, true}, {"1", true},     {" 1 ", true},  {"01", true},
      {"0", true},     {"2", false},    {"1.0", false}, {"", false},
      {"-1", false},   {"0000000001", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attribute == nullptr ? "(missing)" : c.attribute);
    // A fresh processor for each case keeps a chunk preserved by one case from reaching the next.
    CorvalenAudioProcessor p;
    // An old folder is set first, so the empty folder expected for an unsupported version proves
    // that loading cleared it.
    p.setProjectFolder("/old");
    p.pendingSnapshotNote = "note";
    std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?> <CorvalenState )";
    if (c.attribute != nullptr) xml += std::string("schemaVersion=\"") + c.attribute + "\" ";
    xml += R"(projectFolder="/new" projectDAW="fl-studio" future="x"/>)";
    const auto block = chunk(xml);
    p.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    EXPECT_TRUE(p.pendingSnapshotNote.isEmpty());
    juce::MemoryBlock saved;
    p.getStateInformation(saved);
    if (c.supported) {
      EXPECT_EQ(p.projectFolder, "/new");
      EXPECT_EQ(p.getProjectDAW(), "fl-studio");
      EXPECT_TRUE(p.preservedState.isEmpty());
      // A supported chunk is rewritten from the known fields, so the unknown attribute is dropped.
      EXPECT_EQ(bytesOf(saved).find("future"), std::string::npos);
    } else {
      EXPECT_TRUE(p.projectFolder.isEmpty());
      // An unsupported chunk must come back whole, including the fields that were not loaded, so
      // saving the session does not lose newer data.
      EXPECT_EQ(bytesOf(saved), bytesOf(block));
    }
  }
}

// Loading a readable state must discard the chunk kept from the earlier load, or the next save
// would return the old bytes. The second chunk also has a lower-case root and no version; both are
// accepted and written back in the standard form.
TEST_F(ProcessorTest, SupportedChunkAfterPreservedOneWritesAFreshChunk) {
  const auto newer = chunk(R"(<?xml version="1.0" encoding="UTF-8"?> <CorvalenState schemaVersion="2" projectFolder="/x"/>)");
  processor.setStateInformation(newer.getData(), static_cast<int>(newer.getSize()));
  const auto current = chunk(R"(<?xml version="1.0" encoding="UTF-8"?> <corvalenstate projectFolder="/y"/>)");
  processor.setStateInformation(current.getData(), static_cast<int>(current.getSize()));
  EXPECT_EQ(processor.projectFolder, "/y");
  juce::MemoryBlock saved;
  processor.getStateInformation(saved);
  EXPECT_NE(bytesOf(saved).find(R"(<CorvalenState schemaVersion="1" projectFolder="/y"/>)"), std::string::npos);
}

// The good chunk names "/other", so a damaged copy accepted by mistake would show in the folder.
// One processor serves all cases because none of them may change it.
TEST_F(ProcessorTest, MalformedChunksChangeNothing) {
  processor.setProjectFolder("/kept");
  auto valid = chunk(R"(<?xml version="1.0" encoding="UTF-8"?> <CorvalenState projectFolder="/other"/>)");
  auto otherMagic = valid;
  static_cast<char*>(otherMagic.getData())[0] = 'X';
  auto zeroLength = valid;
  // Bytes 4 to 7 are the length field, right after the magic.
  std::memset(static_cast<char*>(zeroLength.getData()) + 4, 0, 4);
  const auto otherRoot = chunk(R"(<?xml version="1.0" encoding="UTF-8"?> <OtherState projectFolder="/other"/>)");
  const auto notXml = chunk("not XML at all");
  const std::pair<const char*, juce::MemoryBlock> cases[] = {
      {"8 bytes", juce::MemoryBlock(valid.getData(), 8)},
      {"other magic", otherMagic},
      {"length 0", zeroLength},
      {"other root", otherRoot},
      {"not xml", notXml},
  };
  for (const auto& [name, block] : cases) {
    SCOPED_TRACE(name);
    processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    EXPECT_EQ(processor.projectFolder, "/kept");
    EXPECT_TRUE(processor.preservedState.isEmpty());
  }
}

// projectDAWKnown separates a DAW not yet determined from one determined to be none; in both cases
// projectDAW is empty.
TEST_F(ProcessorTest, DawIsRememberedOrLookedUp) {
  // An unlisted name in a chunk leaves the DAW unknown, so the folder is looked at.
  const auto block = chunk(R"(<?xml version="1.0" encoding="UTF-8"?> <CorvalenState projectFolder="relative" projectDAW="logic"/>)");
  processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
  EXPECT_FALSE(processor.projectDAWKnown);
  EXPECT_EQ(processor.getProjectDAW(), "");
  EXPECT_FALSE(processor.projectDAWKnown);  // a relative folder is not listed or remembered
  // The same name from the editor is remembered as unknown and not looked up again.
  processor.rememberProjectDAW("logic");
  EXPECT_TRUE(processor.projectDAWKnown);
  EXPECT_EQ(processor.projectDAW, "");
}

// One .als file gives "ableton", one .flp gives "fl-studio", and both together give "mixed". The
// extension's case does not matter, and files in subfolders do not count.
TEST_F(ProcessorTest, DawOfAFolderComesFromItsTopLevelFiles) {
  juce::TemporaryFile scratch;
  const auto root = scratch.getFile();
  ASSERT_TRUE(root.createDirectory());
  struct Case {
    const char* name;
    std::vector<const char*> files;
    const char* daw;
  };
  const Case cases[] = {
      {"mixed", {"Song.als", "Beat.flp"}, "mixed"},
      {"capitals", {"SONG.ALS"}, "ableton"},
      {"fl", {"beat.flp", "notes.txt"}, "fl-studio"},
      {"subfolder only", {"Backup/Song.als"}, ""},
      {"empty", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = root.getChildFile(c.name);
    ASSERT_TRUE(folder.createDirectory());
    // create() also makes missing parent folders, which is how "Backup" comes to exist.
    for (const auto* file : c.files) ASSERT_TRUE(folder.getChildFile(file).create());
    CorvalenAudioProcessor p;
    p.setProjectFolder(folder.getFullPathName());
    EXPECT_EQ(p.getProjectDAW(), c.daw);
    // The answer is remembered even when it is empty, unlike for the relative folder in the test
    // above.
    EXPECT_TRUE(p.projectDAWKnown);
  }
  root.deleteRecursively();
}

// Folders are compared without surrounding spaces but stored as given, so "  /p " replaces the
// text and keeps the DAW. A different folder forgets it.
TEST_F(ProcessorTest, SameFolderWithSpacesKeepsTheDaw) {
  processor.setProjectFolder("/p");
  processor.rememberProjectDAW("ableton");
  processor.setProjectFolder("  /p ");
  EXPECT_EQ(processor.projectFolder, "  /p ");
  EXPECT_EQ(processor.projectDAW, "ableton");
  processor.setProjectFolder("/q");
  EXPECT_FALSE(processor.projectDAWKnown);
  EXPECT_EQ(processor.projectDAW, "");
}

// A remote is taken only when the folder it was looked up for equals the current project folder,
// ignoring surrounding spaces; otherwise the call leaves the saved connection alone.
TEST_F(ProcessorTest, CloudRemoteIsRememberedOnlyForItsFolder) {
  CorvalenCloudRemote remote;
  remote.projectId = "p1";
  processor.setProjectFolder(" /song ");
  processor.savedCloudConnectionFolder = "/other";
  processor.rememberCloudRemote(remote);
  EXPECT_FALSE(processor.savedCloudConnection.found);
  processor.savedCloudConnectionFolder = "/song";
  processor.rememberCloudRemote(remote);
  EXPECT_TRUE(processor.savedCloudConnection.found);
  EXPECT_EQ(processor.savedCloudConnection.remote.projectId, "p1");
}

// Both rules are tested apart: mono to stereo fails because the sides differ, and 5.1 to 5.1 fails
// although they match.
TEST_F(ProcessorTest, LayoutsMustMatchAndBeMonoOrStereo) {
  using Set = juce::AudioChannelSet;
  auto layout = [](Set in, Set out) {
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add(in);
    l.outputBuses.add(out);
    return l;
  };
  EXPECT_TRUE(processor.checkBusesLayoutSupported(layout(Set::stereo(), Set::stereo())));
  EXPECT_TRUE(processor.checkBusesLayoutSupported(layout(Set::mono(), Set::mono())));
  EXPECT_FALSE(processor.checkBusesLayoutSupported(layout(Set::mono(), Set::stereo())));
  EXPECT_FALSE(processor.checkBusesLayoutSupported(layout(Set::disabled(), Set::stereo())));
  EXPECT_FALSE(processor.checkBusesLayoutSupported(layout(Set::create5point1(), Set::create5point1())));
}

TEST_F(ProcessorTest, AudioPassesThroughUntouched) {
  juce::AudioBuffer<float> buffer(2, 64);
  for (int ch = 0; ch < 2; ++ch)
    for (int i = 0; i < 64; ++i) buffer.setSample(ch, i, static_cast<float>(i * (ch + 1)) * 0.001f);
  // The source buffer owns its samples, so this copy is independent and processBlock cannot change
  // it.
  juce::AudioBuffer<float> before(buffer);
  juce::MidiBuffer midi;
  // Called without prepareToPlay, so passing audio through must not depend on it.
  processor.processBlock(buffer, midi);
  for (int ch = 0; ch < 2; ++ch)
    EXPECT_EQ(std::memcmp(buffer.getReadPointer(ch), before.getReadPointer(ch), 64 * sizeof(float)), 0);
}

TEST_F(ProcessorTest, EditorIsAlwaysCreated) {
  // The caller owns the editor. It is destroyed at the end of the test body, before TearDown and
  // before the processor it refers to.
  std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditor());
  EXPECT_NE(editor, nullptr);
}

}  // namespace
