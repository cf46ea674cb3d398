/*
 * These tests hand small, hand-built store records to the print functions and compare the whole
 * text, so line order, spacing and left-out lines are all part of what is fixed here. Captured
 * gives each call a Console over two string streams. The last tests pass control characters
 * through the printers, the program's error line and the helper log, and check that they come out
 * as visible escapes on the expected number of lines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/tamsel/cli.h"
#include "cmd/tamsel/command_output.h"
#include "cmd/tamsel/helper/http/helper_log.h"
#include "internal/testing/temp_dir.h"

namespace tamsel {
namespace {

// Printed IDs lose the "sha256:" prefix and keep 12 digits: this one shows as 0123456789ab and the
// next as fedcba987654. They differ from the first digit, so a mixed-up ID is noticed.
const std::string kID1 = "sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kID2 = "sha256:fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";

// The streams are declared before the console because members are initialised in declaration order
// and the console is built from them.
struct Captured {
  std::ostringstream out;
  std::ostringstream err;
  Console console{out, err};
};

TEST(CliOutputTest, CheckpointSavedWithEverything) {
  store::Commit commit;
  commit.ID = kID1;
  commit.SourceDAW = "ableton";
  commit.Files = std::vector<store::FileEntry>(3);
  commit.ProjectDocuments.resize(1);
  // All three sets are counted, but only one of the two that failed to parse gets a warning:
  // Cut.als is named and Backup/Cut.als is not.
  commit.AbletonSets = std::vector<store::AbletonSetEntry>(3);
  (*commit.AbletonSets)[0].Path = "Song.als";
  (*commit.AbletonSets)[1].Path = "Cut.als";
  (*commit.AbletonSets)[1].ParseError = "parse XML: gzip: unexpected end of data";
  (*commit.AbletonSets)[2].Path = "Backup/Cut.als";
  (*commit.AbletonSets)[2].ParseError = "parse XML: gzip: unexpected end of data";
  commit.Summary = {"Tempo changed from 120 to 128"};
  Captured c;
  printCheckpointSaved(commit, std::string("main"), "first take", {"Sub/.tamsel is not saved."}, c.console);
  EXPECT_EQ(c.out.str(),
            "Saved checkpoint 0123456789ab\n"
            "Idea: main\n"
            "Note: first take\n"
            "Files in checkpoint: 3\n"
            "DAW: ableton\n"
            "Project Documents: 1\n"
            "Ableton Sets: 3\n"
            "What changed:\n"
            "  - Tempo changed from 120 to 128\n"
            "Parser warning: Cut.als: parse XML: gzip: unexpected end of data\n"
            "Notice: Sub/.tamsel is not saved.\n");
  EXPECT_EQ(c.err.str(), "");
}

TEST(CliOutputTest, CheckpointSavedLeavesOutWhatIsEmpty) {
  store::Commit commit;
  commit.ID = kID2;  // no files at all: the list is null in the record
  Captured c;
  // A missing idea name, an empty note and empty lists each drop their line or heading. The file
  // count stays and reads a null list as 0.
  printCheckpointSaved(commit, std::nullopt, "", {}, c.console);
  EXPECT_EQ(c.out.str(), "Saved checkpoint fedcba987654\nFiles in checkpoint: 0\n");
}

// A change no sentence describes (a take lane, an annotation) still names its file.
TEST(CliOutputTest, CheckpointSavedNamesTheChangedFiles) {
  store::Commit commit;
  commit.ID = kID2;
  commit.Files = std::vector<store::FileEntry>(2);
  Captured c;
  // Summary is empty here, so the "What changed:" heading is absent and the file list stands
  // alone. Files keep the order in which they are passed.
  printCheckpointSaved(commit, std::nullopt, "", {}, c.console,
                       {{"Song.als", store::kFileModified}, {"Samples/new.wav", store::kFileAdded}});
  EXPECT_EQ(c.out.str(),
            "Saved checkpoint fedcba987654\n"
            "Files in checkpoint: 2\n"
            "Changed files:\n"
            "  modified Song.als\n"
            "  added Samples/new.wav\n");
}

TEST(CliOutputTest, Status) {
  store::Status clean;
  clean.LatestID = kID1;
  clean.Notices = {"Samples outside the project folder were not saved."};
  // A parser warning does not count as a change: it is printed after "No project changes
  // detected." and does not replace it.
  clean.ParseErrors = {"Old.als: parse XML: no element found"};  // a set that does not read, changed or not
  Captured c1;
  printStatus(clean, c1.console);
  EXPECT_EQ(c1.out.str(),
            "Latest checkpoint: 0123456789ab\n"
            "Note: Samples outside the project folder were not saved.\n"
            "No project changes detected.\n"
            "Parser warning: Old.als: parse XML: no element found\n");

  store::Status changed;
  // Only the path and the kind of change reach the output; the IDs and numbers in these entries
  // are not printed. LatestID is left empty, which gives "No checkpoints yet."
  changed.FileChanges = {{"Song.als", "modified", kID1, kID2, 10, 12}, {"Samples/kick.wav", "added", "", kID1, 0, 4}};
  changed.SemanticChanges = {"Tempo changed from 120 to 128"};
  changed.ParseErrors = {"Old.als: parse XML: no element found"};
  Captured c2;
  printStatus(changed, c2.console);
  EXPECT_EQ(c2.out.str(),
            "No checkpoints yet.\n"
            "Files:\n"
            "  modified Song.als\n"
            "  added Samples/kick.wav\n"
            "What changed:\n"
            "  - Tempo changed from 120 to 128\n"
            "Parser warning: Old.als: parse XML: no element found\n");

  // Sentences without file changes (a set whose model changed but not its bytes) still show.
  store::Status sentencesOnly;
  sentencesOnly.LatestID = kID2;
  // "No project changes detected." therefore needs both lists to be empty, not just the file
  // changes.
  sentencesOnly.SemanticChanges = {"Renamed track \"Bass\" to \"Sub\""};
  Captured c3;
  printStatus(sentencesOnly, c3.console);
  EXPECT_EQ(c3.out.str(),
            "Latest checkpoint: fedcba987654\n"
            "What changed:\n"
            "  - Renamed track \"Bass\" to \"Sub\"\n");
}

TEST(CliOutputTest, History) {
  Captured empty;
  printHistory({}, empty.console);
  EXPECT_EQ(empty.out.str(), "No checkpoints yet.\n");

  store::Commit newer;
  newer.ID = kID2;
  newer.CreatedAt = "2026-03-01T10:00:00Z";
  newer.Message = "bridge";
  store::Commit older;
  older.ID = kID1;
  older.CreatedAt = "2026-02-28T09:00:00Z";
  Captured c;
  // The older record has no message, and its row ends right after the time, without the two
  // separating spaces.
  printHistory({newer, older}, c.console);
  EXPECT_EQ(c.out.str(),
            "fedcba987654  2026-03-01T10:00:00Z  bridge\n"
            "0123456789ab  2026-02-28T09:00:00Z\n");
}

TEST(CliOutputTest, Ideas) {
  // The ID comes first and the name second, while the output shows the name with the ID in
  // brackets. The final flag puts the star before the current idea. An empty folder leaves out the
  // last column.
  store::Idea main{"main", "main", kID1, "", true};
  store::Idea chorus{"idea-00112233aabbccdd", "Big Chorus", "", "/music/Song Big Chorus", false};
  Captured list;
  printIdeaList({main, chorus}, list.console);
  EXPECT_EQ(list.out.str(),
            "* main (main)  latest 0123456789ab\n"
            "  Big Chorus (idea-00112233aabbccdd)  no checkpoints  /music/Song Big Chorus\n");

  Captured current;
  printCurrentIdea(main, current.console);
  EXPECT_EQ(current.out.str(), "Current idea: main (main)\nLatest checkpoint: 0123456789ab\n");
  Captured currentEmpty;
  printCurrentIdea(chorus, currentEmpty.console);
  // With no head checkpoint the second line is left out, whereas the list says "no checkpoints"
  // for the same idea.
  EXPECT_EQ(currentEmpty.out.str(), "Current idea: Big Chorus (idea-00112233aabbccdd)\n");

  // The head is set from here on, so the created and switched messages below both have a
  // checkpoint to show.
  chorus.HeadID = kID2;
  // The folder opens in the DAW of the checkpoint it starts at.
  for (const auto& [daw, app] : std::vector<std::pair<std::string, std::string>>{
           {"ableton", "Ableton"}, {"fl-studio", "FL Studio"}, {"", "your DAW"}}) {
    // The stream keeps what was printed, so each pass needs its own. An empty DAW name falls back
    // to "your DAW".
    Captured created;
    printIdeaCreated(chorus, daw, created.console);
    EXPECT_EQ(created.out.str(),
              "Created alternate idea: Big Chorus (idea-00112233aabbccdd)\n"
              "Project folder: /music/Song Big Chorus\n"
              "Starts at checkpoint: fedcba987654\n"
              "Open the new project folder in " + app + " before making changes to this idea.\n");
  }

  Captured switched;
  printIdeaSwitched(chorus, switched.console);
  EXPECT_EQ(switched.out.str(),
            "Switched current idea to: Big Chorus (idea-00112233aabbccdd)\n"
            "Project files were not changed.\n"
            "Latest checkpoint: fedcba987654\n");
}

// Texts from notes, file names, sets and records reach the terminal with their controls
// escaped: no colour or window-title sequence acts, and a line feed never forges a line.
TEST(CliOutputTest, ControlCharactersInTextsAreEscaped) {
  // The text after the line feed imitates a history row. The final two bytes are the UTF-8 form of
  // U+009B, a control character that terminals may treat like ESC [.
  const std::string hostile = "a\x1b]0;owned\a\x1b[2J\rb\nfedcba987654  2026-01-01T00:00:00Z  forged\xc2\x9b";
  const std::string shown = R"(a\x1b]0;owned\a\x1b[2J\rb\nfedcba987654  2026-01-01T00:00:00Z  forged\u009b)";

  store::Commit commit;
  commit.ID = kID1;
  commit.CreatedAt = "2026-03-01T10:00:00Z";
  commit.Message = hostile;
  commit.Summary = {hostile};
  store::Status status;
  status.LatestID = kID1;
  status.Notices = {hostile};
  status.FileChanges = {{hostile, "added", "", kID1, 0, 4}};
  status.SemanticChanges = {hostile};
  status.ParseErrors = {hostile};
  store::Idea idea{"idea-00112233aabbccdd", hostile, kID1, hostile, true};

  struct Case {
    const char* name;
    std::function<void(Console&)> print;
    // The exact number of line feeds expected. For "saved" these are the ID, idea, note, file
    // count, change heading, one change and one notice: 7. An unescaped line feed in any text
    // would raise the count.
    size_t lines;
  };
  const Case cases[] = {
      {"saved", [&](Console& c) { printCheckpointSaved(commit, hostile, hostile, {hostile}, c); }, 7},
      {"status", [&](Console& c) { printStatus(status, c); }, 7},
      {"history", [&](Console& c) { printHistory({commit}, c); }, 1},
      {"ideas", [&](Console& c) { printIdeaList({idea}, c); }, 1},
      {"current", [&](Console& c) { printCurrentIdea(idea, c); }, 2},
      {"created", [&](Console& c) { printIdeaCreated(idea, "ableton", c); }, 4},
      {"switched", [&](Console& c) { printIdeaSwitched(idea, c); }, 3},
  };
  for (const Case& c : cases) {
    Captured captured;
    c.print(captured.console);
    const std::string out = captured.out.str();
    size_t lines = 0;
    for (char ch : out) {
      if (ch == '\n') ++lines;
      // The cast matters where char is signed: bytes from 0x80 up would be negative and pass for
      // controls below 0x20.
      EXPECT_FALSE((static_cast<unsigned char>(ch) < 0x20 && ch != '\n') || ch == 0x7f) << c.name << ": " << out;
    }
    // The loop above looks at single bytes and lets both bytes of U+009B through, so the pair is
    // searched for separately.
    EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos) << c.name;
    EXPECT_EQ(lines, c.lines) << c.name << ": " << out;
    EXPECT_NE(out.find(shown), std::string::npos) << c.name << ": " << out;
  }
}

TEST(CliOutputTest, ErrorLineIsEscaped) {
  std::ostringstream out;
  std::ostringstream err;
  // The folder's name reaches the message unquoted, through the file system's error.
  EXPECT_EQ(runProgram({"history", "/nonexistent-tamsel-folder/\x1b[2J\rgone"}, out, err), 1);
  EXPECT_EQ(err.str().find('\x1b'), std::string::npos) << err.str();
  // The doubled backslashes stand for one each, so this looks for the visible characters \x1b and
  // \r, not for the controls.
  EXPECT_NE(err.str().find("\\x1b[2J\\rgone"), std::string::npos) << err.str();
}

TEST(CliOutputTest, HelperLogEventIsOneEscapedLine) {
  testing_support::TempDir dir;
  const std::string path = (dir.path() / "helper.log").string();
  auto log = HelperLog::open(path, kHelperLogMaxBytes, kHelperLogBackups, false);
  ASSERT_TRUE(log.ok()) << log.error().message();
  (*log)->logf("Pelmo helper stopped: open /music/a\n2026-01-01T00:00:00.000+00:00 forged\x1b[2J");
  // The log is closed before the file is read back, so that the entry is complete; a false result
  // means the close succeeded.
  ASSERT_FALSE((*log)->close());
  const std::string text = testing_support::readFile(path);
  // The one line feed allowed is the one that ends the entry. The message's own must appear as \n,
  // or the timestamp after it would look like the start of a second entry.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find(R"(open /music/a\n2026-01-01T00:00:00.000+00:00 forged\x1b[2J)"), std::string::npos) << text;
}

}  // namespace
}  // namespace tamsel
