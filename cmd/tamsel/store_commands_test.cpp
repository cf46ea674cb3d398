// The checkpoint, save, status and history commands on a generated project folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "cmd/tamsel/cli.h"
#include "cmd/tamsel/testing/cli_test_run.h"
#include "internal/store/cloud/cloud_records.h"
#include "internal/store/records/history.h"
#include "internal/store/records/refs.h"
#include "internal/testing/ableton_set_builder.h"
#include "internal/testing/flp_builder.h"
#include "internal/testing/temp_dir.h"
#include "internal/testing/working_folder.h"

namespace tamsel {
namespace {

using testing_support::writeFile;

using cli_test::Outcome;
using cli_test::runCli;

std::string setWithTempo(const std::string& tempo) {
  return testing_support::SetBuilder()
      .tempo(tempo)
      .add(testing_support::TrackBuilder::midi("Bass"))
      .gzip();
}

class StoreCommandsTest : public ::testing::Test {
 protected:
  StoreCommandsTest() {
    setenv("HOME", (dir_ / "home").c_str(), 1);
    setenv("PELMO_OBJECT_CACHE_DIR", (dir_ / "cache").c_str(), 1);
    setenv("PELMO_OBJECT_LIBRARY_DIR", (dir_ / "library").c_str(), 1);
    std::filesystem::create_directories(dir_ / "home");
    project_ = (dir_ / "Song").string();
  }
  testing_support::TempDir dir_;
  std::string project_;
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST_F(StoreCommandsTest, SaveStatusHistory) {
  writeFile(project_ + "/Song.als", setWithTempo("120"));
  ASSERT_EQ(symlink("nowhere.wav", (project_ + "/Dangling.wav").c_str()), 0);

  Outcome fresh = runCli({"status", project_});
  EXPECT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_EQ(lines(fresh.out),
            (std::vector<std::string>{"No checkpoints yet.",
                                      "Note: Dangling.wav is a link that does not lead to a file, so it is not saved "
                                      "in checkpoints.",
                                      "Files:", "  added Song.als"}));

  Outcome saved = runCli({"checkpoint", "-m", "first", project_});
  ASSERT_EQ(saved.status, 0) << saved.err;
  std::vector<std::string> out = lines(saved.out);
  ASSERT_EQ(out.size(), 8u) << saved.out;
  EXPECT_EQ(out[0].rfind("Saved checkpoint ", 0), 0u);
  EXPECT_EQ(out[0].size(), std::string("Saved checkpoint ").size() + 12);
  EXPECT_EQ(std::vector<std::string>(out.begin() + 1, out.end()),
            (std::vector<std::string>{"Idea: Main", "Note: first", "Files in checkpoint: 1", "DAW: ableton", "Project Documents: 1",
                                      "Ableton Sets: 1",
                                      "Notice: Dangling.wav is a link that does not lead to a file, so it is not "
                                      "saved in checkpoints."}));
  const std::string shortID = out[0].substr(std::string("Saved checkpoint ").size());

  writeFile(project_ + "/Song.als", setWithTempo("128"));
  Outcome changed = runCli({"status", project_});
  EXPECT_EQ(changed.status, 0) << changed.err;
  out = lines(changed.out);
  ASSERT_GE(out.size(), 4u) << changed.out;
  EXPECT_EQ(out[0], "Latest checkpoint: " + shortID);
  EXPECT_EQ(out[1].rfind("Note: Dangling.wav", 0), 0u);
  EXPECT_EQ(out[2], "What changed:");
  EXPECT_EQ(out[3].rfind("  - ", 0), 0u);

  // An option after the folder is read as one, never dropped; a further argument is refused.
  Outcome extra = runCli({"save", project_, "more", "-m", "second"});
  EXPECT_EQ(extra.status, 1);
  EXPECT_EQ(extra.err, "usage: tamsel checkpoint [-m note] <project-folder>\nerror: unexpected argument \"more\" (the "
                       "command takes one project folder)\n");
  EXPECT_EQ(store::History(project_)->size(), 1u);
  Outcome second = runCli({"save", project_, "-m", "second"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find("\nNote: second\n"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("What changed:\n  - "), std::string::npos) << second.out;

  Outcome clean = runCli({"status", project_});
  EXPECT_NE(clean.out.find("No project changes detected.\n"), std::string::npos) << clean.out;

  Outcome history = runCli({"history", project_});
  EXPECT_EQ(history.status, 0);
  out = lines(history.out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].substr(0, 14), shortID + "  ");
  EXPECT_EQ(out[1].substr(out[1].size() - 7), "  first");
  EXPECT_EQ(out[0].substr(out[0].size() - 8), "  second");
}

// A pull a crash cut off after it wrote the pulled files and before it moved the head: status
// and save finish it first, so the pulled files never show as changes and a save makes no
// checkpoint of them (the next sync would publish it over the cloud's head).
TEST_F(StoreCommandsTest, StatusAndSaveFinishAPullACrashCutOff) {
  writeFile(project_ + "/Song.als", setWithTempo("120"));
  ASSERT_EQ(runCli({"checkpoint", "-m", "first", project_}).status, 0);
  const std::string first = *store::readRef(project_, "main");
  writeFile(project_ + "/Song.als", setWithTempo("128"));
  ASSERT_EQ(runCli({"checkpoint", "-m", "from the cloud", project_}).status, 0);
  const std::string pulled = *store::readRef(project_, "main");
  store::CloudRemote link;
  link.ProjectID = "p1";
  ASSERT_FALSE(store::SaveCloudRemote(project_, link));
  auto cutOff = [&] {
    ASSERT_FALSE(store::writeRef(project_, "main", first));
    store::CloudSyncJournal journal;
    journal.ID = "pull-1";
    journal.ProjectID = "p1";
    journal.Direction = "download";
    journal.Stage = "completing";
    journal.TargetRefs = {{"main", pulled, ""}};
    journal.ExpectedRefs = journal.TargetRefs;
    ASSERT_FALSE(store::SaveCloudSyncJournal(project_, journal));
  };

  cutOff();
  Outcome refused = runCli({"save", project_});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("nothing new to save"), std::string::npos) << refused.err;
  EXPECT_EQ(*store::readRef(project_, "main"), pulled);
  EXPECT_EQ(store::History(project_)->size(), 2u);

  cutOff();
  Outcome clean = runCli({"status", project_});
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_NE(clean.out.find("No project changes detected."), std::string::npos) << clean.out;
  EXPECT_EQ(*store::readRef(project_, "main"), pulled);
  EXPECT_FALSE(std::filesystem::exists(store::syncJournalPath(project_)));

  // Changes made after the crash are saved as usual, over the pulled head.
  cutOff();
  writeFile(project_ + "/Samples/take.wav", "a take recorded after the crash");
  Outcome saved = runCli({"save", project_});
  EXPECT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(store::History(project_)->size(), 3u);
  EXPECT_EQ(store::LoadCommit(project_, *store::readRef(project_, "main"))->ParentIDs, std::vector<std::string>{pulled});
}

TEST_F(StoreCommandsTest, Failures) {
  Outcome missing = runCli({"checkpoint", (dir_ / "nowhere").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("error: ", 0), 0u);
  EXPECT_EQ(runCli({"history", (dir_ / "nowhere").string()}).status, 1);
  // A folder without a store; the home folder itself is never a project.
  std::filesystem::create_directories(dir_ / "Empty");
  Outcome empty = runCli({"history", (dir_ / "Empty").string()});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "No checkpoints yet.\n");
}

TEST_F(StoreCommandsTest, RestoreIntoANewFolder) {
  writeFile(project_ + "/Song.als", setWithTempo("120"));
  writeFile(project_ + "/Samples/kick.wav", "RIFFkick");
  Outcome saved = runCli({"checkpoint", "-m", "first", project_});
  ASSERT_EQ(saved.status, 0) << saved.err;
  const std::string shortID = lines(saved.out)[0].substr(std::string("Saved checkpoint ").size());
  writeFile(project_ + "/Samples/kick.wav", "RIFFkick edited");

  const std::string dest = (dir_ / "Restored").string();
  Outcome restored = runCli({"restore", "--to", dest, project_, "latest"});
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(restored.out, "Restored checkpoint " + shortID + " to " + dest + "\n");
  EXPECT_EQ(testing_support::readFile(dest + "/Samples/kick.wav"), "RIFFkick");
  EXPECT_FALSE(std::filesystem::exists(dest + "/.tamsel"));

  // The destination given after the folder and checkpoint, as a producer types it.
  Outcome again = runCli({"restore", project_, shortID, "-to", dest});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "error: " + dest + " already exists and is not empty\n");
  const std::string second = (dir_ / "Restored again").string();
  Outcome after = runCli({"restore", project_, shortID, "--to", second});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(testing_support::readFile(second + "/Samples/kick.wav"), "RIFFkick");
}

// A restore killed while it wrote a new folder left some files, some cut short: status and history
// say what the folder is, as init and checkpoint do, instead of listing them as a new project's
// files or a project without checkpoints.
TEST_F(StoreCommandsTest, StatusOfAnUnfinishedRestoreSaysWhatItIs) {
  const std::string dest = (dir_ / "Restored").string();
  writeFile(dest + "/.tamsel/restore-destination.lock", "{\"version\":1,\"created\":true}\n");
  writeFile(dest + "/Samples/kick.wav", "RIFF");
  const std::string said = "error: " + dest +
                           " is an unfinished restore: Pelmo stopped before every file was written. Restore the "
                           "snapshot into this folder again, or delete it.\n";
  for (const char* command : {"status", "history", "checkpoint", "init"}) {
    SCOPED_TRACE(command);
    Outcome o = runCli({command, dest});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, said);
  }
  EXPECT_FALSE(std::filesystem::exists(dest + "/pelmo"));
}

TEST_F(StoreCommandsTest, IdeasCreateMakesAFolderBesideTheProject) {
  writeFile(project_ + "/Song.als", setWithTempo("120"));
  Outcome none = runCli({"ideas", "create", project_, "Big Chorus"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "error: " + project_ + " is not a Pelmo project yet; save a checkpoint of it first\n");
  Outcome saved = runCli({"checkpoint", "-m", "first", project_});
  ASSERT_EQ(saved.status, 0) << saved.err;
  const std::string shortID = lines(saved.out)[0].substr(std::string("Saved checkpoint ").size());

  // A name with spaces is one quoted argument; words after it are refused, never joined.
  Outcome unquoted = runCli({"ideas", "create", project_, "Big", "Chorus"});
  EXPECT_EQ(unquoted.status, 1);
  EXPECT_EQ(unquoted.err,
            "usage: tamsel ideas create [-from checkpoint-id] [-to destination-folder] <project-folder> <idea-name>\n"
            "error: unexpected argument \"Chorus\" (the command takes a project folder and an idea name; quote a "
            "name with spaces)\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Song - Big Project"));
  Outcome created = runCli({"ideas", "create", project_, "Big Chorus"});
  ASSERT_EQ(created.status, 0) << created.err;
  std::vector<std::string> out = lines(created.out);
  ASSERT_EQ(out.size(), 4u) << created.out;
  EXPECT_EQ(out[0].rfind("Created alternate idea: Big Chorus (idea-", 0), 0u) << out[0];
  EXPECT_EQ(out[1], "Project folder: " + (dir_ / "Song - Big Chorus Project").string());
  EXPECT_EQ(out[2], "Starts at checkpoint: " + shortID);
  EXPECT_EQ(out[3], "Open the new project folder in Ableton before making changes to this idea.");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "Song - Big Chorus Project" / "Song.als"));

  // -to after the name is the destination, not a word of the name.
  Outcome placed = runCli({"ideas", "create", project_, "Verse", "-to", (dir_ / "Verse Take").string()});
  ASSERT_EQ(placed.status, 0) << placed.err;
  EXPECT_EQ(lines(placed.out)[0].rfind("Created alternate idea: Verse (idea-", 0), 0u) << placed.out;
  EXPECT_TRUE(std::filesystem::exists(dir_ / "Verse Take" / "Song.als"));
}

// An FL Studio project's idea opens in FL Studio.
TEST_F(StoreCommandsTest, IdeasCreateNamesTheProjectsDAW) {
  writeFile(project_ + "/Beat.flp", testing_support::FlpBuilder().textEvent(194, "Beat").build());
  ASSERT_EQ(runCli({"checkpoint", project_}).status, 0);
  Outcome created = runCli({"ideas", "create", project_, "Drop"});
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(lines(created.out).back(), "Open the new project folder in FL Studio before making changes to this idea.");
}

// Folder names with a line feed or an escape sequence never forge or colour a printed line.
TEST_F(StoreCommandsTest, RestoreAndIdeasCreateEscapeThePathsTheyPrint) {
  const std::string forged = "Parent\x1b[31m\nSaved checkpoint 0000000";
  const std::string project = (dir_ / forged / "Song").string();
  writeFile(project + "/Song.als", setWithTempo("120"));
  ASSERT_EQ(runCli({"checkpoint", "-m", "first", project}).status, 0);
  Outcome restored = runCli({"restore", "--to", (dir_ / forged / "Restored").string(), project, "latest"});
  ASSERT_EQ(restored.status, 0) << restored.err;
  Outcome created = runCli({"ideas", "create", project, "Hook"});
  ASSERT_EQ(created.status, 0) << created.err;
  for (const Outcome& o : {restored, created}) {
    EXPECT_EQ(o.out.find('\x1b'), std::string::npos) << o.out;
    for (const std::string& line : lines(o.out)) EXPECT_NE(line.rfind("Saved checkpoint", 0), 0u) << o.out;
    EXPECT_NE(o.out.find("Parent\\x1b[31m\\nSaved checkpoint 0000000/"), std::string::npos) << o.out;
  }
}

// Inside a project a left-out folder is the current one, for every command that takes a folder:
// a producer in the project's folder types no path at all.
TEST_F(StoreCommandsTest, ALeftOutFolderIsTheCurrentOne) {
  writeFile(project_ + "/Song.als", setWithTempo("120"));
  writeFile(project_ + "/Samples/kick.wav", "RIFFkick");
  testing_support::ScopedWorkingFolder inProject(project_);
  Outcome saved = runCli({"checkpoint", "-m", "first"});
  ASSERT_EQ(saved.status, 0) << saved.err;
  const std::string shortID = lines(saved.out)[0].substr(std::string("Saved checkpoint ").size());
  EXPECT_EQ(runCli({"status"}).out, "Latest checkpoint: " + shortID + "\nNo project changes detected.\n");
  EXPECT_EQ(lines(runCli({"history"}).out).size(), 1u);

  Outcome restored = runCli({"restore", shortID, "--to", "../Old"});
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(restored.out, "Restored checkpoint " + shortID + " to ../Old\n");
  EXPECT_EQ(testing_support::readFile(dir_ / "Old" / "Samples" / "kick.wav"), "RIFFkick");

  Outcome current = runCli({"ideas", "current"});
  EXPECT_EQ(current.out, "Current idea: Main (main)\nLatest checkpoint: " + shortID + "\n");
  Outcome created = runCli({"ideas", "create", "Big Chorus"});
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(lines(created.out)[1], "Project folder: " + (dir_ / "Song - Big Chorus Project").string());
  Outcome listed = runCli({"ideas"});
  EXPECT_NE(listed.out.find("Big Chorus (idea-"), std::string::npos) << listed.out;
  Outcome switched = runCli({"ideas", "switch", "main"});
  EXPECT_EQ(switched.status, 0) << switched.err;
  EXPECT_EQ(lines(switched.out)[0], "Switched current idea to: Main (main)");
  EXPECT_EQ(runCli({"init"}).out, "Checkpoint storage is already initialized.\n");
}

// A save in a folder of a project never starts a second project there: it names the project
// that saves the folder and says how to save it, and writes nothing. init makes the folder a
// project of its own on purpose, and then it saves.
TEST_F(StoreCommandsTest, ASaveInsideAProjectIsRefusedUntilTheFolderIsAProjectOfItsOwn) {
  writeFile(project_ + "/Song.als", setWithTempo("120"));
  writeFile(project_ + "/Samples/Recorded/kick.wav", "RIFFkick");
  ASSERT_EQ(runCli({"checkpoint", "-m", "first", project_}).status, 0);
  const std::string samples = project_ + "/Samples";
  const std::string refusal = "error: " + samples + "/Recorded is inside the Pelmo project \"" + project_ +
                              "\", whose checkpoints already save its files, so no new project was started here. Save "
                              "that project (tamsel checkpoint \"" + project_ +
                              "\"), or run tamsel init in this folder first to give it a history of its own.\n";
  {
    testing_support::ScopedWorkingFolder inSamples(samples + "/Recorded");
    for (const char* command : {"checkpoint", "save"}) {
      SCOPED_TRACE(command);
      Outcome o = runCli({command, "-m", "x"});
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.out, "");
      EXPECT_EQ(o.err, refusal);
    }
  }
  Outcome named = runCli({"checkpoint", samples + "/Recorded/"});
  EXPECT_EQ(named.err, refusal);
  EXPECT_FALSE(std::filesystem::exists(samples + "/Recorded/.tamsel"));
  EXPECT_FALSE(std::filesystem::exists(samples + "/Recorded/pelmo"));
  EXPECT_EQ(runCli({"status", project_}).out.find("Recorded/.tamsel"), std::string::npos);

  // On purpose: init, then the save is the folder's own.
  ASSERT_EQ(runCli({"init", samples}).status, 0);
  Outcome own = runCli({"checkpoint", "-m", "samples", samples});
  EXPECT_EQ(own.status, 0) << own.err;
  EXPECT_EQ(lines(own.out)[0].rfind("Saved checkpoint ", 0), 0u) << own.out;
  // The project's own saves go on as before.
  EXPECT_EQ(runCli({"checkpoint", "-m", "again", project_}).status, 0);
}

}  // namespace
}  // namespace tamsel
