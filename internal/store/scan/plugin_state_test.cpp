/*
 * Checks how plug-in states inside sets are made to name the project folder. The first tests hand
 * single state blobs to updatedPelmoStateBytes and formatProcessorStateHex; the later ones write
 * whole sets into a temporary project, run UpdatePelmoPluginStateProjectFolder over it and read
 * the files back. The helpers build both sides of each comparison: they wrap XML in the binary
 * form, turn it into hex, put it in a set, and undo those steps on the result.
 */
#include "internal/store/scan/plugin_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/base/gzip.h"
#include "internal/testing/ableton_set_builder.h"
#include "internal/testing/temp_dir.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using testing_support::DeviceBuilder;
using testing_support::readFile;
using testing_support::SetBuilder;
using testing_support::TempDir;
using testing_support::TrackBuilder;
using testing_support::writeFile;

// Puts the lowest byte first: 300 is 0x12C and becomes the bytes 2C 01 00 00.
std::string le32(uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// The plug-in's binary chunk: magic, the XML's length, the XML and a zero byte.
std::string binaryState(const std::string& xml) { return "VC2!" + le32(static_cast<uint32_t>(xml.size())) + xml + '\0'; }

// Uses the same upper-case digits that the formatted hex is compared with, so results can be
// matched as text.
std::string toHex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    // The cast to unsigned char keeps the index within 0 to 15; a byte such as 0xC3 could be
    // negative as a plain char and would index before the table.
    out.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(kDigits[static_cast<unsigned char>(c) & 0xF]);
  }
  return out;
}

// Drops line breaks and indentation first, so a block reads the same however its hex is laid out.
// Digits are then taken in pairs; a single digit left at the end is ignored.
std::string fromHex(const std::string& text) {
  std::string hex;
  for (char c : text) {
    if (!isspace(static_cast<unsigned char>(c))) hex.push_back(c);
  }
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The content of every ProcessorState block of a set's XML, in order.
std::vector<std::string> stateBlocks(const std::string& xml) {
  std::vector<std::string> blocks;
  for (size_t at = xml.find("<ProcessorState>"); at != std::string::npos; at = xml.find("<ProcessorState>", at + 1)) {
    // The opening tag is 16 characters long, so start is the first character of the content,
    // leading line break included.
    size_t start = at + 16;
    blocks.push_back(xml.substr(start, xml.find("</ProcessorState>", start) - start));
  }
  return blocks;
}

// The exact text a rewritten state must have: one space after the declaration, version 1 and no
// attribute but the folder. The folder goes in as given, so a caller whose path holds XML special
// characters must escape it first.
std::string expectedXML(const std::string& folder) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <CorvalenState schemaVersion=\"1\" projectFolder=\"" + folder +
         "\"/>";
}

// Has a line feed after the declaration and a projectDAW attribute, neither of which is in
// expectedXML, so a rewrite that only swapped the folder value would fail the comparison.
const std::string kOldBinaryXML =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CorvalenState schemaVersion=\"1\" projectFolder=\"/old/Song\" "
    "projectDAW=\"ableton\"/>";
// Carries no schemaVersion, which the rewrite has to treat as version 1.
const std::string kOldPlainXML = "<CorvalenState projectFolder=\"/old/Song\"/>";

// Gives every blob a track and a device of its own, in order, so the block at index i of
// stateBlocks belongs to blobs[i].
std::string setWithStates(const std::vector<std::string>& blobs) {
  SetBuilder set;
  int n = 0;
  for (const std::string& blob : blobs) {
    set.add(TrackBuilder::audio("Track " + std::to_string(++n)).add(DeviceBuilder::vst3("Plugin").state(toHex(blob))));
  }
  return set.xml();
}

std::string gz(const std::string& xml) { return base::gzipBytes(xml).value(); }
std::string gunzipFile(const fs::path& path) { return base::gunzip(readFile(path)).value(); }

// Each case either fails with the given error, stays as it is, or becomes want. A newer or
// unreadable version and a foreign state are not errors: they come back unchanged, while a state
// of ours that is not self-closing is refused.
TEST(PluginStateBlobTest, RewritesOnlySupportedSelfClosingStates) {
  const std::string folder = "/Music/Tom & \"Jerry\" <1>";
  const std::string escaped = "/Music/Tom &amp; &quot;Jerry&quot; &lt;1&gt;";
  struct Case {
    const char* name;
    std::string blob;
    std::string want;  // empty: unchanged
    std::string error;
  };
  const std::string padded = "  \n" + kOldBinaryXML;  // the declaration does not start right after the header
  const std::vector<Case> cases = {
      {"binary form", binaryState(kOldBinaryXML), binaryState(expectedXML(escaped)), ""},
      {"binary form with text before the declaration", binaryState(padded),
       binaryState("  \n" + expectedXML(escaped)), ""},
      {"plain XML without a version is version 1", kOldPlainXML, expectedXML(escaped), ""},
      {"version +1", "<CorvalenState schemaVersion=\"+1\"/>", expectedXML(escaped), ""},
      {"newer version", "<CorvalenState schemaVersion=\"2\" projectFolder=\"/x\"/>", "", ""},
      {"version that is no number", "<CorvalenState schemaVersion=\"1a\"/>", "", ""},
      {"other plug-in", binaryState("<OtherState a=\"1\"/>"), "", ""},
      {"closed by a closing tag", "<CorvalenState projectFolder=\"/x\"></CorvalenState>", "",
       "Pelmo plugin state is not self-closing"},
      {"children cut at a child", "<CorvalenState projectFolder=\"/x\"><Child/></CorvalenState>", "",
       "Pelmo plugin state is not self-closing"},
      {"a quoted > in an attribute", "<CorvalenState projectFolder=\"/a>b\"/>", expectedXML(escaped), ""},
  };
  for (const Case& c : cases) {
    // All cases get the unescaped folder; the escaping seen in want is the work of the function
    // under test.
    base::Result<RewrittenBytes> out = updatedPelmoStateBytes(c.blob, folder);
    // Failing cases leave the loop here, since the checks further down read the result's value.
    if (!c.error.empty()) {
      ASSERT_FALSE(out.ok()) << c.name;
      EXPECT_EQ(out.error().message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(out.ok()) << c.name << ": " << out.error().message();
    EXPECT_EQ(out->changed, !c.want.empty()) << c.name;
    // An empty want stands for the input itself, so unchanged cases are compared byte for byte
    // too.
    EXPECT_EQ(out->bytes, c.want.empty() ? c.blob : c.want) << c.name;
  }
}

// A state that names the folder already, byte for byte once its entities are read (the plug-in
// writes an apostrophe as it is and a character beyond ASCII as a character reference), is left
// as it is; one naming it in any other spelling is rewritten.
TEST(PluginStateBlobTest, AStateNamingTheFolderAlreadyStays) {
  // The two bytes C3 A9 are the UTF-8 form of U+00E9, which is 233 in decimal and so matches the
  // character reference in the attribute below.
  const std::string folder = "/Music/Caf\xc3\xa9 d'Ete & \"Jerry\"";
  const std::string asPluginWrites = "/Music/Caf&#233; d'Ete &amp; &quot;Jerry&quot;";
  struct Case {
    const char* name;
    std::string blob;
    bool changed;
  };
  // Two line feeds and the projectDAW attribute set this apart from expectedXML, so a state that
  // was needlessly rewritten would show up as different bytes.
  const auto pluginXML = [](const std::string& attribute) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<CorvalenState schemaVersion=\"1\" projectFolder=\"" + attribute +
           "\" projectDAW=\"ableton\"/>";
  };
  const std::vector<Case> cases = {
      {"binary form as the plug-in saves it", binaryState(pluginXML(asPluginWrites)), false},
      {"plain form", "<CorvalenState projectFolder=\"" + asPluginWrites + "\"/>", false},
      {"the folder with a trailing slash", binaryState(pluginXML(asPluginWrites + "/")), true},
      {"the folder in other letter case", binaryState(pluginXML("/music/Caf&#233; d'Ete &amp; &quot;Jerry&quot;")), true},
      {"no folder", "<CorvalenState schemaVersion=\"1\"/>", true},
  };
  for (const Case& c : cases) {
    base::Result<RewrittenBytes> out = updatedPelmoStateBytes(c.blob, folder);
    ASSERT_TRUE(out.ok()) << c.name << ": " << out.error().message();
    EXPECT_EQ(out->changed, c.changed) << c.name;
    // For changed cases only the flag is checked here; the text of a rewrite is covered by the
    // test above.
    if (!c.changed) {
      EXPECT_EQ(out->bytes, c.blob) << c.name;
    }
  }
}

// 100 bytes give 200 hex digits, which split into lines of 96, 96 and 8. The three tabs before the
// old digits indent each new line, and the two tabs after them stay in front of the closing tag.
TEST(PluginStateBlobTest, HexLinesOf96IndentedLikeTheOldContent) {
  const std::string blob(100, 'A');
  const std::string hex = toHex(blob);
  EXPECT_EQ(formatProcessorStateHex("\n\t\t\t00\n\t\t", blob),
            "\n\t\t\t" + hex.substr(0, 96) + "\n\t\t\t" + hex.substr(96, 96) + "\n\t\t\t" + hex.substr(192) + "\n\t\t");
  // CRLF content: the indent is what follows the last line feed, so no carriage return leaks in.
  EXPECT_EQ(formatProcessorStateHex("\r\n\t\t00\r\n\t", "A"), "\n\t\t41\n\t");
  // Old content without a line break offers no indent to copy, so two tabs for the digits and one
  // for the closing tag are expected.
  EXPECT_EQ(formatProcessorStateHex("00", "A"), "\n\t\t41\n\t");
}

// Places the project one level below the temporary directory, so a test can create a second
// project beside it that is outside folder_ and still removed with it.
class PluginStateFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name has spaces and a hyphen but no XML special character, so the tests can pass folder_
    // to expectedXML without escaping it.
    folder_ = (dir_ / "Song - Chorus").string();
    fs::create_directories(folder_);
  }
  TempDir dir_;
  std::string folder_;
};

TEST_F(PluginStateFolderTest, BothInstancesNameTheFolderAndOtherBytesStay) {
  const std::string other = binaryState("<OtherPlugin value=\"7\"/>");
  const std::string xml = setWithStates({binaryState(kOldBinaryXML), other, kOldPlainXML});
  writeFile(fs::path(folder_) / "Song.als", gz(xml));
  // An error converts to true, so ASSERT_FALSE means the update succeeded.
  ASSERT_FALSE(UpdatePelmoPluginStateProjectFolder(folder_));

  const std::string after = gunzipFile(fs::path(folder_) / "Song.als");
  std::vector<std::string> blocks = stateBlocks(after);
  ASSERT_EQ(blocks.size(), 3u);
  const std::string binary = fromHex(blocks[0]);
  const std::string want = expectedXML(folder_);
  ASSERT_EQ(binary, binaryState(want));  // length field and trailing zero byte included
  EXPECT_EQ(fromHex(blocks[1]), other);
  // Comparing the raw text as well as the decoded bytes shows that the hex of a foreign block was
  // not laid out anew.
  EXPECT_EQ(blocks[1], stateBlocks(xml)[1]);  // another plug-in's block keeps its text
  EXPECT_EQ(fromHex(blocks[2]), want);
  // Lines of 96 hex digits, one tab deeper than the closing tag.
  const std::string closing = blocks[0].substr(blocks[0].rfind('\n') + 1);
  // Skips the line feed that opens the block; from there each expected line must follow the last
  // without a gap.
  size_t lineStart = 1;
  std::string hex = toHex(binary);
  for (size_t at = 0; at < hex.size(); at += 96) {
    // substr stops at the end of the hex, so the last line may be shorter than 96 digits.
    const std::string line = closing + "\t" + hex.substr(at, 96) + "\n";
    EXPECT_EQ(blocks[0].substr(lineStart, line.size()), line);
    lineStart += line.size();
  }
  // Everything outside the blocks is as it was.
  EXPECT_EQ(after.substr(0, after.find("<ProcessorState>")), xml.substr(0, xml.find("<ProcessorState>")));
  EXPECT_EQ(after.substr(after.rfind("</ProcessorState>")), xml.substr(xml.rfind("</ProcessorState>")));
}

// Every line feed gets a carriage return in front, and the text around the block must keep them
// all.
TEST_F(PluginStateFolderTest, CrlfAndTabIndentedSetKeepsItsOtherBytes) {
  std::string xml = setWithStates({binaryState(kOldBinaryXML)});
  std::string crlf;
  for (char c : xml) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  writeFile(fs::path(folder_) / "Song.als", gz(crlf));
  ASSERT_FALSE(UpdatePelmoPluginStateProjectFolder(folder_));
  const std::string after = gunzipFile(fs::path(folder_) / "Song.als");
  std::vector<std::string> blocks = stateBlocks(after);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(fromHex(blocks[0]), binaryState(expectedXML(folder_)));
  const std::string closing = blocks[0].substr(blocks[0].rfind('\n') + 1);
  // Only tabs may stand before the closing tag; a carriage return here would mean the indent was
  // taken from the wrong place.
  EXPECT_EQ(closing.find_first_not_of('\t'), std::string::npos);
  EXPECT_EQ(after.substr(0, after.find("<ProcessorState>")), crlf.substr(0, crlf.find("<ProcessorState>")));
  EXPECT_EQ(after.substr(after.find("</ProcessorState>")), crlf.substr(crlf.find("</ProcessorState>")));
}

// Covers the reasons to leave a set alone: foreign state, newer version, text that is not gzip,
// folders that the walk skips, a link leading out of the project, and a state that already names
// the folder.
TEST_F(PluginStateFolderTest, SetsThatMustNotChangeKeepTheirBytesAndFiles) {
  const fs::path folder(folder_);
  const std::string others = gz(setWithStates({binaryState("<OtherPlugin/>")}));
  const std::string newer = gz(setWithStates({"<CorvalenState schemaVersion=\"2\" projectFolder=\"/x\"/>"}));
  // Holds a state that would be rewritten in a compressed set, so only the missing compression can
  // keep it unchanged.
  const std::string plain = setWithStates({kOldPlainXML});
  const std::string ours = gz(setWithStates({kOldPlainXML}));
  // Saved by the DAW with both instances naming this folder already.
  const std::string named = gz(setWithStates({binaryState(expectedXML(folder_)), expectedXML(folder_)}));
  writeFile(folder / "Named.als", named);
  writeFile(folder / "Others.als", others);
  writeFile(folder / "Newer.als", newer);
  writeFile(folder / "Plain.als", plain);
  writeFile(folder / ".tamsel/Stored.als", ours);
  writeFile(folder / "pelmo/Library.als", ours);
  // A set linked from another project is that project's, even when its state is ours.
  writeFile(dir_ / "Other Project/Theirs.als", ours);
  fs::create_symlink(dir_ / "Other Project/Theirs.als", folder / "Theirs.als");
  // Inode numbers are taken before the update because equal bytes alone would not reveal a file
  // replaced by an identical copy.
  struct stat before {};
  ASSERT_EQ(stat((folder / "Others.als").c_str(), &before), 0);
  struct stat namedBefore {};
  ASSERT_EQ(stat((folder / "Named.als").c_str(), &namedBefore), 0);

  ASSERT_FALSE(UpdatePelmoPluginStateProjectFolder(folder_));
  EXPECT_EQ(readFile(folder / "Named.als"), named);
  struct stat namedAfter {};
  ASSERT_EQ(stat((folder / "Named.als").c_str(), &namedAfter), 0);
  EXPECT_EQ(namedAfter.st_ino, namedBefore.st_ino) << "a set naming the folder is not rewritten";
  EXPECT_EQ(readFile(folder / "Others.als"), others);
  EXPECT_EQ(readFile(folder / "Newer.als"), newer);
  EXPECT_EQ(readFile(folder / "Plain.als"), plain);
  EXPECT_EQ(readFile(folder / ".tamsel/Stored.als"), ours);
  EXPECT_EQ(readFile(folder / "pelmo/Library.als"), ours);
  EXPECT_EQ(readFile(dir_ / "Other Project/Theirs.als"), ours);
  struct stat after {};
  ASSERT_EQ(stat((folder / "Others.als").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // not rewritten
}

// The link has an upper-case extension and a relative target. Replacing the file must neither turn
// the link into a regular file nor lose the target's permissions.
TEST_F(PluginStateFolderTest, LinkedSetInsideTheFolderIsRewrittenAtItsTarget) {
  const fs::path folder(folder_);
  writeFile(folder / "Sets/Real.als", gz(setWithStates({kOldPlainXML})));
  // Set explicitly so that the umask of the test run does not decide the mode compared at the end.
  ASSERT_EQ(chmod((folder / "Sets/Real.als").c_str(), 0640), 0);
  fs::create_symlink("Sets/Real.als", folder / "Link.ALS");
  ASSERT_FALSE(UpdatePelmoPluginStateProjectFolder(folder_));
  EXPECT_TRUE(fs::is_symlink(folder / "Link.ALS"));
  EXPECT_EQ(fromHex(stateBlocks(gunzipFile(folder / "Sets/Real.als"))[0]), expectedXML(folder_));
  struct stat st {};
  ASSERT_EQ(stat((folder / "Sets/Real.als").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// The error of one set is returned only after the walk: the rest of folder A is given up, while
// folder B is still updated.
TEST_F(PluginStateFolderTest, AFailingSetLeavesItUnchangedAndTheWalkGoesOn) {
  const fs::path folder(folder_);
  const std::string broken = gz(setWithStates({"<CorvalenState projectFolder=\"/x\"></CorvalenState>"}));
  writeFile(folder / "A/Broken.als", broken);
  writeFile(folder / "A/Skipped.als", gz(setWithStates({kOldPlainXML})));  // after the failure, same folder
  writeFile(folder / "B/Fine.als", gz(setWithStates({kOldPlainXML})));
  base::Error err = UpdatePelmoPluginStateProjectFolder(folder_);
  EXPECT_EQ(err.message(), "Pelmo plugin state is not self-closing");
  EXPECT_EQ(readFile(folder / "A/Broken.als"), broken);
  EXPECT_EQ(fromHex(stateBlocks(gunzipFile(folder / "A/Skipped.als"))[0]), kOldPlainXML);
  EXPECT_EQ(fromHex(stateBlocks(gunzipFile(folder / "B/Fine.als"))[0]), expectedXML(folder_));
}

}  // namespace
}  // namespace store
