/*
 * Runs the command line inside the test process through runProgram, with string streams in place
 * of the terminal, and checks the exit status and text of the checkpoint commands. The fixture
 * points the per-user folders at a temporary folder and writes a one-track set there. The main
 * test is one long story in which each run depends on what earlier runs left on disk, and the IDs
 * printed by the two saves are carried into later expectations. The other test covers a folder
 * that does not exist.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/tamsel/cli.h"
#include "internal/testing/ableton_set_builder.h"
#include "internal/testing/temp_dir.h"

namespace tamsel {
namespace {

using testing_support::SetBuilder;
using testing_support::TrackBuilder;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// The arguments leave out the program name, as runProgram expects. The two streams stay separate,
// so a test can tell a result from an error message.
Outcome runCli(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  int status = runProgram(args, out, err);
  return {status, out.str(), err.str()};
}

// A final newline adds no empty entry: "a\nb\n" gives two lines, so the counts below are counts of
// printed lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// Keeps the per-user folders of the store inside the test's own temporary folder.
class CliCheckpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last argument 1 replaces a value the developer's own shell may have set. The environment
    // belongs to the whole process, so each test sets it again for its own folder.
    setenv("HOME", (dir_ / "home").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir_ / "xdg-cache").c_str(), 1);
    setenv("PELMO_OBJECT_CACHE_DIR", (dir_ / "cache").c_str(), 1);
    setenv("PELMO_OBJECT_LIBRARY_DIR", (dir_ / "library").c_str(), 1);
    project_ = (dir_ / "Song Project").string();
    writeSet("120");
  }

  // Writes over the same Song.als each time, so a second call is an edit of the set and not a new
  // file.
  void writeSet(const std::string& tempo) {
    SetBuilder().tempo(tempo).add(TrackBuilder::midi("Bass")).writeTo(std::filesystem::path(project_) / "Song.als");
  }

  testing_support::TempDir dir_;
  std::string project_;
};

// A session at the terminal: save, look at the status, change the set, save again, list.
TEST_F(CliCheckpointTest, SaveStatusHistory) {
  Outcome o = runCli({"history", project_});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "No checkpoints yet.\n");

  o = runCli({"status", project_});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "No checkpoints yet.\nFiles:\n  added Song.als\n");

  // Here -m stands before the folder, which is what makes it an option; the second save below puts
  // it after.
  o = runCli({"save", "-m", "first take", project_});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  std::vector<std::string> saved = lines(o.out);
  // A first checkpoint has nothing to compare with, so these seven lines leave no room for a "What
  // changed" part.
  ASSERT_EQ(saved.size(), 7u) << o.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(saved[0], m, std::regex("Saved checkpoint ([0-9a-f]{12})"))) << saved[0];
  // The match only points into the text it was run on, so the ID is copied out before that text is
  // replaced.
  const std::string first = m[1];
  EXPECT_EQ(saved[1].rfind("Idea: ", 0), 0u) << saved[1];
  EXPECT_EQ(saved[2], "Note: first take");
  EXPECT_EQ(saved[3], "Files: 1");
  EXPECT_EQ(saved[4], "DAW: ableton");
  EXPECT_EQ(saved[5], "Project Documents: 1");
  EXPECT_EQ(saved[6], "Ableton Sets: 1");

  o = runCli({"status", project_});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "Latest checkpoint: " + first + "\nNo project changes detected.\n");

  writeSet("128");
  testing_support::writeFile(std::filesystem::path(project_) / "Lyrics.txt", "la la la\n");
  o = runCli({"status", project_});
  EXPECT_EQ(o.status, 0) << o.err;
  // The set's file change is described by its sentences, so only the other file is listed.
  EXPECT_TRUE(std::regex_match(o.out, std::regex("Latest checkpoint: " + first +
                                                 "\nFiles:\n  added Lyrics.txt\nWhat changed:\n  - [^\n]*128[^\n]*\n")))
      << o.out;

  // The option after the folder is a positional argument: saved without a note.
  o = runCli({"checkpoint", project_, "-m", "ignored"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out.find("Note:"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("What changed:\n  - "), std::string::npos) << o.out;
  // A search and not a full match, because more lines follow the ID in this output.
  ASSERT_TRUE(std::regex_search(o.out, m, std::regex("^Saved checkpoint ([0-9a-f]{12})\n")));
  const std::string second = m[1];

  o = runCli({"history", project_});
  EXPECT_EQ(o.status, 0) << o.err;
  std::vector<std::string> history = lines(o.out);
  // The newest checkpoint comes first. It was saved without a note, so its line ends after the
  // time.
  ASSERT_EQ(history.size(), 2u) << o.out;
  const std::string time = "\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z";
  EXPECT_TRUE(std::regex_match(history[0], std::regex(second + "  " + time))) << history[0];
  EXPECT_TRUE(std::regex_match(history[1], std::regex(first + "  " + time + "  first take"))) << history[1];
}

TEST_F(CliCheckpointTest, FailuresOfTheStoreAreCommandErrors) {
  const std::string missing = (dir_ / "no such folder").string();
  for (const char* command : {"checkpoint", "status", "history"}) {
    SCOPED_TRACE(command);
    Outcome o = runCli({command, missing});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    // Finding the text at position 0 makes this a prefix test; the wording after it is left open.
    EXPECT_EQ(o.err.rfind("error: ", 0), 0u) << o.err;
  }
  // A mistyped folder must not be created by the command that failed on it.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace tamsel
