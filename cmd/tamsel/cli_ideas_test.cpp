// The ideas list, current and switch commands on a main project and an alternate idea folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <sstream>

#include "cmd/tamsel/cli.h"
#include "cmd/tamsel/testing/cli_test_run.h"
#include "cmd/tamsel/helper/routes/short_id.h"
#include "internal/store/init.h"
#include "internal/store/records/refs.h"
#include "internal/testing/idea_folders.h"
#include "internal/testing/temp_dir.h"
#include "internal/testing/working_folder.h"

namespace tamsel {
namespace {

using testing_support::readFile;
using testing_support::writeFile;

// Fixed IDs, so the expected output can be spelled out in full.
constexpr const char* kChorusID = "idea-00000000000000aa";
constexpr const char* kBridgeID = "idea-00000000000000bb";

using cli_test::Outcome;
using cli_test::runCli;

// Sets up three kinds of idea: Main with one checkpoint, Chorus with a folder of its own but no
// checkpoint, and Bridge, which exists only as an entry in the main project's configuration.
class CliIdeasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", (dir_ / "home").c_str(), 1);
    setenv("PELMO_OBJECT_CACHE_DIR", (dir_ / "cache").c_str(), 1);
    setenv("PELMO_OBJECT_LIBRARY_DIR", (dir_ / "library").c_str(), 1);
    std::filesystem::create_directories(dir_ / "home");
    main_ = (dir_ / "Song").string();
    chorus_ = (dir_ / "Song - Chorus").string();
    writeFile(std::filesystem::path(main_) / "notes.txt", "verse");
    // The save comes first because it creates the store and the "main" ref that the next steps
    // read and extend. A failed ASSERT here ends the setup, and the test body is then not run.
    ASSERT_EQ(runCli({"save", "-m", "first", main_}).status, 0);
    head_ = store::readRef(main_, "main").value();
    ASSERT_FALSE(testing_support::makeAlternateIdeaFolder(main_, chorus_, kChorusID, "Chorus"));
    ASSERT_FALSE(store::updateIdeaConfig(main_, [](store::ideaConfig& c) -> base::Result<bool> {
      // The empty last field leaves Bridge without a folder, which is why its line in the list
      // ends without a path.
      c.Ideas.push_back({kBridgeID, "Bridge", ""});
      return true;
    }));
  }
  testing_support::TempDir dir_;
  std::string main_;
  std::string chorus_;
  std::string head_;
};

TEST_F(CliIdeasTest, ListAndCurrentFromBothFolders) {
  // Main and Chorus are built without their two leading characters, since the "* " mark moves with
  // the folder asked from. Bridge is current in neither run, so its blanks are fixed.
  const std::string listed = "Main (main)  latest " + shortID(head_) + "  " + main_ + "\n";
  const std::string chorus = "Chorus (" + std::string(kChorusID) + ")  no checkpoints  " + chorus_ + "\n";
  const std::string bridge = "  Bridge (" + std::string(kBridgeID) + ")  no checkpoints\n";

  Outcome list = runCli({"ideas", "list", main_});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "* " + listed + "  " + chorus + bridge);

  // "tamsel ideas <folder>" lists too.
  Outcome fromIdea = runCli({"ideas", chorus_});
  EXPECT_EQ(fromIdea.status, 0) << fromIdea.err;
  EXPECT_EQ(fromIdea.out, "  " + listed + "* " + chorus + bridge);

  Outcome current = runCli({"ideas", "current", main_});
  EXPECT_EQ(current.status, 0) << current.err;
  EXPECT_EQ(current.out, "Current idea: Main (main)\nLatest checkpoint: " + shortID(head_) + "\n");
  // With no checkpoint on Chorus, the "Latest checkpoint" line is left out altogether.
  EXPECT_EQ(runCli({"ideas", "current", chorus_}).out, "Current idea: Chorus (" + std::string(kChorusID) + ")\n");
}

TEST_F(CliIdeasTest, SwitchSaysWhatHappened) {
  // The name is given in lower case and still finds "Chorus", which is already this folder's own
  // idea. The reply uses the stored spelling.
  Outcome ok = runCli({"ideas", "switch", chorus_, "chorus"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "Switched current idea to: Chorus (" + std::string(kChorusID) + ")\nProject files were not changed.\n");

  // Main has its own folder, so the command refuses and names the folder to open.
  Outcome elsewhere = runCli({"ideas", "switch", chorus_, "Main"});
  EXPECT_EQ(elsewhere.status, 1);
  EXPECT_EQ(elsewhere.err, "error: idea \"Main\" uses project folder \"" + main_ + "\"; open that folder instead\n");

  // The main folder is the main idea's own: switching it to an idea without a folder would leave
  // it on main, which is said plainly instead of "Switched".
  Outcome stays = runCli({"ideas", "switch", main_, "Bridge"});
  EXPECT_EQ(stays.status, 1);
  EXPECT_EQ(stays.out, "");
  EXPECT_EQ(stays.err,
            "error: this project folder belongs to the idea \"Main\" and stays on it; open the folder of \"Bridge\" "
            "(or create one for it) to work on that idea\n");

  Outcome unknown = runCli({"ideas", "switch", main_, "Big Outro"});
  EXPECT_EQ(unknown.err, "error: idea \"Big Outro\" not found\n");

  // A missing argument prints the usage line before the error and exits with 1, not with the
  // status 2 of malformed options.
  Outcome missing = runCli({"ideas", "switch"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "usage: tamsel ideas switch <project-folder> <idea-name-or-id>\n"
            "error: ideas switch needs an idea name or id\n");

  // The folder left out is the current one.
  {
    testing_support::ScopedWorkingFolder inChorus(chorus_);
    // A single argument is read as the idea, not as the folder. This run also shows that an ID is
    // accepted where the runs above gave names.
    Outcome here = runCli({"ideas", "switch", kChorusID});
    EXPECT_EQ(here.status, 0) << here.err;
    EXPECT_EQ(here.out, "Switched current idea to: Chorus (" + std::string(kChorusID) + ")\nProject files were not changed.\n");
  }
  // Neither the switches that worked nor those that were refused may touch the project's files.
  EXPECT_EQ(readFile(std::filesystem::path(main_) / "notes.txt"), "verse");
}

}  // namespace
}  // namespace tamsel
