/*
 * Checks the inspect command, which prints an Ableton Live set as JSON or says in one line why it
 * cannot. The inputs are built in memory, written to a temporary folder and passed to the command
 * by path. The successful cases compare the output with the reader's own model or look at single
 * fields of the parsed JSON. The failing cases fix the exit status, the empty standard output and
 * the error text, which depends on the bytes of the file and not on its name.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cmd/tamsel/cli.h"
#include "cmd/tamsel/testing/cli_test_run.h"
#include "internal/ableton/model_json.h"
#include "internal/ableton/set_reader.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"
#include "internal/testing/ableton_set_builder.h"
#include "internal/testing/flp_builder.h"
#include "internal/testing/temp_dir.h"

namespace tamsel {
namespace {

using testing_support::ClipBuilder;
using testing_support::SetBuilder;
using testing_support::TempDir;
using testing_support::TrackBuilder;

using cli_test::Outcome;
using cli_test::runCli;

// One MIDI track with a single note and one audio track whose clip refers to a sample. The sample
// file is never written; the tests use only its path.
SetBuilder demoSet(const std::filesystem::path& project) {
  ableton::FileReference kick;
  // Only the absolute path, so where the sample sits in the project depends on the project root.
  kick.Path = (project / "Samples/Imported/kick.wav").string();
  kick.Type = "1";
  return SetBuilder()
      .tempo("124")
      .add(TrackBuilder::midi("Bass").add(ClipBuilder::midi("0").name("Riff").note({.pitch = "36", .time = "0"})))
      .add(TrackBuilder::audio("Drums").add(ClipBuilder::audio("0").name("Kick").sample(kick)));
}

// Records a failure and hands back an empty value for bad JSON. ASSERT cannot be used here because
// it returns without a value, so callers carry on after a failed parse.
base::json::Value parseOutput(const std::string& out) {
  base::Result<base::json::Value> parsed = base::json::parse(out);
  EXPECT_TRUE(parsed.ok()) << parsed.error().message();
  return parsed.ok() ? *parsed : base::json::Value();
}

// The printed model is the reader's model, as two-space indented JSON ending in a newline.
TEST(CliInspectTest, PrintsTheSetModel) {
  TempDir dir;
  const std::filesystem::path project = dir / "Song Project";
  const std::filesystem::path set = project / "Song.als";
  demoSet(project).writeTo(set);

  Outcome o = runCli({"inspect", "--project-root", project.string(), set.string()});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");

  // Reads the same file directly with the same project root, so the comparison below covers how
  // the command passes the root on and prints the model. It would not notice a mistake in the
  // reader itself, which is why single fields are checked afterwards.
  base::Result<ableton::Manifest> model = ableton::ParseFile(set, project);
  ASSERT_TRUE(model.ok()) << model.error().message();
  base::Result<std::string> json = base::json::marshal(*model, base::json::Style::Indented);
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(o.out, *json + "\n");
  // Makes sure there are the five characters compared next: the brace, the newline, two spaces of
  // indentation and the first quote.
  ASSERT_GT(o.out.size(), 4u);
  EXPECT_EQ(o.out.substr(0, 5), "{\n  \"");

  base::json::Value v = parseOutput(o.out);
  EXPECT_EQ(v.value("format", ""), "ableton-live-set");
  EXPECT_EQ(v.value("tempo", ""), "124");
  ASSERT_TRUE(v["tracks"].is_array());
  EXPECT_EQ(v["tracks"].size(), 3u);  // the two tracks and the main track
  ASSERT_TRUE(v["fileReferences"].is_array());
  ASSERT_EQ(v["fileReferences"].size(), 1u);
  // The set holds only the absolute path, so this value shows that the project root was taken off
  // its front.
  EXPECT_EQ(v["fileReferences"][0].value("projectPath", ""), "Samples/Imported/kick.wav");
}

// The project root option takes every form of the option rules; without it the references are
// not placed in a project.
TEST(CliInspectTest, ProjectRootForms) {
  TempDir dir;
  const std::filesystem::path project = dir / "P";
  const std::filesystem::path set = project / "Song.als";
  demoSet(project).writeTo(set);

  for (std::vector<std::string> args : {
           // The first entry spells out its type because the loop takes the list's element type
           // from it; the plain braces after it convert to that type. The last form also has "--"
           // between the options and the file.
           std::vector<std::string>{"inspect", "-project-root", project.string(), set.string()},
           {"inspect", "--project-root=" + project.string(), set.string()},
           {"inspect", "-project-root=" + project.string(), "--", set.string()},
       }) {
    SCOPED_TRACE(args[1]);
    Outcome o = runCli(args);
    ASSERT_EQ(o.status, 0) << o.err;
    base::json::Value v = parseOutput(o.out);
    EXPECT_EQ(v["fileReferences"][0].value("projectPath", ""), "Samples/Imported/kick.wav");
  }

  // Without a root the key is missing altogether, not present with an empty value.
  Outcome o = runCli({"inspect", set.string()});
  ASSERT_EQ(o.status, 0) << o.err;
  base::json::Value v = parseOutput(o.out);
  EXPECT_FALSE(v["fileReferences"][0].contains("projectPath"));
}

// The extension is not checked: the reader decides from the bytes (plain XML here).
TEST(CliInspectTest, PlainXmlUnderAnyName) {
  TempDir dir;
  const std::filesystem::path file = dir / "exported.xml";
  testing_support::writeFile(file, SetBuilder().tempo("98.5").xml());
  Outcome o = runCli({"inspect", file.string()});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(parseOutput(o.out).value("tempo", ""), "98.5");
}

TEST(CliInspectTest, UnreadableInputFailsWithoutOutput) {
  TempDir dir;
  // Half of a gzip stream still begins like a proper one, so the fault shows only when the data
  // runs out while it is being unpacked.
  const std::string full = SetBuilder().tempo("120").add(TrackBuilder::midi("Bass")).gzip();
  testing_support::writeFile(dir / "garbage.als", "this is not an Ableton set\n");
  testing_support::writeFile(dir / "truncated.als", full.substr(0, full.size() / 2));
  // Starts as a proper set but ends with its elements still open.
  testing_support::writeFile(dir / "broken.als", "<?xml version=\"1.0\"?><Ableton><LiveSet><Tracks>");
  testing_support::writeFile(dir / "empty.als", "");
  // A folder with a set's extension: the path exists, yet there is no file content to read.
  std::filesystem::create_directories(dir / "folder.als");

  for (const char* name : {"missing.als", "garbage.als", "truncated.als", "broken.als", "empty.als", "folder.als"}) {
    SCOPED_TRACE(name);
    Outcome o = runCli({"inspect", (dir / name).string()});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    ASSERT_EQ(o.err.rfind("error: ", 0), 0u) << o.err;
    // The prefix takes seven characters and the final newline one, so more than eight means that
    // the message says something.
    EXPECT_GT(o.err.size(), 8u);
    EXPECT_EQ(o.err.back(), '\n');
    // The first newline must also be the last character, which keeps the whole error on one line.
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line: " << o.err;
    EXPECT_NE(o.err.find((dir / name).string()), std::string::npos) << "names the set: " << o.err;
  }
  Outcome truncated = runCli({"inspect", (dir / "truncated.als").string()});
  EXPECT_EQ(truncated.err, "error: " + (dir / "truncated.als").string() +
                               " could not be read as an Ableton Live set (parse XML: gzip: unexpected end of data)\n");
}

// A zip archive of stored entries, as FL Studio's zipped projects and any packer write them.
std::string zipHolding(const std::vector<std::pair<std::string, std::string>>& entries) {
  using testing_support::le16;
  using testing_support::le32;
  std::string local, directory;
  for (const auto& [name, data] : entries) {
    // The checksum field is left at zero. The two sizes are equal because the entries are stored
    // without compression.
    const std::string sizes = le32(0) + le32(static_cast<uint32_t>(data.size())) + le32(static_cast<uint32_t>(data.size()));
    // The directory record is added before the local one because it needs the entry's offset,
    // which is the length of the local part so far. In Beat.zip below the first entry takes 30
    // header bytes, 21 for its name and 4 of data, so the second is recorded at offset 55.
    directory += "PK\x01\x02" + le16(20) + le16(20) + le16(0) + le16(0) + le32(0) + sizes +
                 le16(static_cast<uint16_t>(name.size())) + le16(0) + le16(0) + le16(0) + le16(0) + le32(0) +
                 le32(static_cast<uint32_t>(local.size())) + name;
    local += "PK\x03\x04" + le16(20) + le16(0) + le16(0) + le32(0) + sizes +
             le16(static_cast<uint16_t>(name.size())) + le16(0) + name + data;
  }
  const uint16_t count = static_cast<uint16_t>(entries.size());
  // The closing record gives the size of the directory and then where it starts, which is the
  // length of the local part, as the directory follows it directly.
  return local + directory + "PK\x05\x06" + le16(0) + le16(0) + le16(count) + le16(count) +
         le32(static_cast<uint32_t>(directory.size())) + le32(static_cast<uint32_t>(local.size())) + le16(0);
}

// What a file is comes from its bytes, not its name: each file is named for what it holds, and
// a set under another name is still read.
TEST(CliInspectTest, FilesAreToldByTheirContent) {
  TempDir dir;
  // The same project bytes are used plain, inside a zip and inside gzip, so those rows differ only
  // in the wrapping.
  const std::string flp = testing_support::FlpBuilder().textEvent(194, "Beat").build();
  const std::string fl = " is an FL Studio project: Pelmo lists FL Studio projects by file and does not inspect "
                         "them; inspect reads Ableton Live sets";
  struct Case {
    const char* file;
    std::string bytes;
    std::string error;  // after the path; empty: the set is read
  };
  // Many names contradict the content on purpose: Beat.als holds an FL Studio project and Song.flp
  // an Ableton set. In Beat.zip the project is the second entry, so looking at the first alone
  // would not find it. The noise bytes are given with their length 8 because they contain a zero,
  // at which a plain string literal would be cut short.
  const Case cases[] = {
      {"empty.flp", "", " is an empty file, not an Ableton Live set"},
      {"notes.flp", "bass line idea \xe2\x86\x92 chorus\n", " is a text file, not an Ableton Live set"},
      {"notes.txt", "bass line idea\n", " is a text file, not an Ableton Live set"},
      {"archive.flp", zipHolding({{"readme.txt", "hello"}}), " is a zip archive, not an Ableton Live set"},
      {"Beat.zip", zipHolding({{"Beat/Samples/kick.wav", "RIFF"}, {"Beat/Beat.flp", flp}}),
       " is a zip archive holding the FL Studio project Beat/Beat.flp: unpack it and open it in FL Studio; inspect "
       "reads Ableton Live sets"},
      {"Song.zip", zipHolding({{"Song Project/Song.als", SetBuilder().gzip()}}),
       " is a zip archive holding the Ableton Live set Song Project/Song.als: unpack it and inspect the set"},
      {"packed.flp", testing_support::gzipForTest(flp),
       " is a gzip-compressed FL Studio project: unpack it and open it in FL Studio; inspect reads Ableton Live sets"},
      {"packed.gz", testing_support::gzipForTest("RIFF\x01\x02"),
       " is gzip-compressed, but what it holds is not an Ableton Live set"},
      {"noise.als", std::string("\x8f\x01\x00\xff\xfe\x10\x00\x9c", 8),
       " is not an Ableton Live set: its bytes are neither a set nor a project Pelmo knows"},
      {"Beat.flp", flp, fl},
      {"Beat.als", flp, fl},
      {"Song.flp", SetBuilder().tempo("97").gzip(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    testing_support::writeFile(dir / c.file, c.bytes);
    Outcome o = runCli({"inspect", (dir / c.file).string()});
    if (c.error.empty()) {
      EXPECT_EQ(o.status, 0) << o.err;
      // The tempo 97 appears only in the Song.flp row, so it proves that this very set was read
      // despite its extension.
      EXPECT_EQ(parseOutput(o.out).value("tempo", ""), "97");
      continue;
    }
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    // Compares the whole error output, so nothing may be printed before or after the expected
    // sentence.
    EXPECT_EQ(o.err, "error: " + (dir / c.file).string() + c.error + "\n");
  }
  // A damaged set keeps the reader's own cause.
  const std::string full = SetBuilder().add(TrackBuilder::midi("Bass")).gzip();
  testing_support::writeFile(dir / "truncated.als", full.substr(0, full.size() / 2));
  Outcome truncated = runCli({"inspect", (dir / "truncated.als").string()});
  // Only the absence of the wrong-kind wording is checked here; UnreadableInputFailsWithoutOutput
  // fixes the exact text for a truncated set. That text says "could not be read as an Ableton Live
  // set", which does not contain the phrase searched for.
  EXPECT_EQ(truncated.err.find("not an Ableton Live set"), std::string::npos) << truncated.err;
}

}  // namespace
}  // namespace tamsel
