// Which project each command answers for, from wherever it is run: a folder of a project, the
// store, the home folder, a system folder, a plain folder. No command may leave a store where
// there was none, except where it starts a history on purpose.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cmd/tamsel/cli.h"
#include "cmd/tamsel/testing/cli_test_run.h"
#include "internal/base/quote.h"
#include "internal/store/fs/durable.h"
#include "internal/store/fs/platform_fs.h"
#include "internal/store/records/commit.h"
#include "internal/store/records/commit_json.h"
#include "internal/store/records/refs.h"
#include "internal/testing/deep_paths.h"
#include "internal/testing/temp_dir.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using cli_test::Outcome;
using cli_test::runCli;

class CliProjectFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = fs::current_path();
    setenv("HOME", home().c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir_ / "xdg-cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "xdg-config").c_str(), 1);
    setenv("PELMO_OBJECT_CACHE_DIR", (dir_ / "cache").c_str(), 1);
    setenv("PELMO_OBJECT_LIBRARY_DIR", (dir_ / "library").c_str(), 1);
    fs::create_directories(home());
    fs::create_directories(dir_ / "Plain");
    testing_support::writeFile(song() / "notes.txt", "verse, chorus");
    testing_support::writeFile(song() / "Samples/Recorded/Vocal 0001.wav", "RIFFvocal");
    Outcome saved = runCli({"checkpoint", "-m", "first", song().string()});
    ASSERT_EQ(saved.status, 0) << saved.err;
    const std::string prefix = "Saved checkpoint ";
    ASSERT_EQ(saved.out.rfind(prefix, 0), 0u) << saved.out;
    checkpoint_ = saved.out.substr(prefix.size(), saved.out.find('\n') - prefix.size());
    fs::create_directories(song() / "pelmo");
  }
  void TearDown() override { fs::current_path(before_); }

  fs::path home() const { return dir_ / "home"; }
  fs::path song() const { return dir_ / "Song Project"; }

  // Every store folder under the test's folder.
  std::set<fs::path> stores() const {
    std::set<fs::path> found;
    for (auto it = fs::recursive_directory_iterator(dir_.path()); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path().filename() == ".tamsel") found.insert(it->path());
    }
    return found;
  }

  Outcome runIn(const fs::path& folder, const std::vector<std::string>& args) {
    fs::current_path(folder);
    Outcome o = runCli(args);
    fs::current_path(before_);
    return o;
  }

  testing_support::TempDir dir_;
  fs::path before_;
  std::string checkpoint_;
};

TEST_F(CliProjectFolderTest, EveryCommandAnswersForTheEnclosingProjectOrRefusesAndMakesNoStore) {
  const std::string out = (dir_ / "Out").string();
  const fs::path sub = song() / "Samples/Recorded";
  struct Case {
    std::string name;
    fs::path where;
    std::vector<std::string> args;
    int status;
    std::string says;      // part of the output (status 0) or of the error
    std::string never;     // text that must not appear anywhere
    std::string wrote;     // a file the command writes, when it succeeds
  };
  const std::string project = "Project: " + song().string() + "\n";
  const Case cases[] = {
      // A folder of the project: the project answers, and is named.
      {"status from a subfolder", sub, {"status"}, 0, project + "Latest checkpoint: " + checkpoint_, "No checkpoints", ""},
      {"history from a subfolder", sub, {"history"}, 0, checkpoint_ + "  ", "No checkpoints", ""},
      {"ideas list from a subfolder", sub, {"ideas"}, 0, "* Main (main)", "no checkpoints", ""},
      {"ideas current from a subfolder", sub, {"ideas", "current"}, 0, "Current idea: Main (main)", "", ""},
      {"ideas switch from a subfolder", sub, {"ideas", "switch", "main"}, 0, "Switched current idea to: Main (main)", "", ""},
      {"ideas create from a subfolder", sub, {"ideas", "create", "-from", "abc999", "Verse"}, 1, "abc999",
       "create a checkpoint first", ""},
      {"restore from a subfolder", sub, {"restore", "--to", out, checkpoint_}, 0, "Restored checkpoint " + checkpoint_,
       "not found", out + "/notes.txt"},
      // The window's first save and init start a history; a save from a subfolder names the project.
      {"checkpoint from a subfolder", sub, {"checkpoint"}, 1, "is inside the Pelmo project \"" + song().string(), "",
       ""},
      // A failing command makes nothing.
      {"restore in a plain folder", dir_ / "Plain", {"restore", "--to", out, "abc123"}, 1,
       "is not a Pelmo project yet", "not found", ""},
      {"restore without its id", dir_.path(), {"restore", "--to", out, "Song Project"}, 1,
       "\"Song Project\" is a folder; give the checkpoint id after it", "", ""},
      {"ideas current in a plain folder", dir_ / "Plain", {"ideas", "current"}, 1, "is not a Pelmo project yet", "", ""},
      {"ideas switch in a plain folder", dir_ / "Plain", {"ideas", "switch", "main"}, 1, "is not a Pelmo project yet",
       "", ""},
      // No store inside a store.
      {"init inside the store", song() / ".tamsel", {"init"}, 1, "is inside the store of the Pelmo project", "", ""},
      {"init inside refs", song() / ".tamsel/refs", {"init"}, 1, "is inside the store of the Pelmo project", "", ""},
      {"init inside the library", song() / "pelmo", {"init"}, 1, "is inside the store of the Pelmo project", "", ""},
      {"ideas current inside the store", song() / ".tamsel/refs", {"ideas", "current"}, 1, "is inside the store", "",
       ""},
      {"checkpoint inside the store", song() / ".tamsel", {"checkpoint"}, 1, "is inside the store", "tamsel init", ""},
      // Empty names, the home folder and system folders are not projects.
      {"checkpoint of an empty name", song(), {"checkpoint", ""}, 1, "the project folder given is empty", "", ""},
      {"status of an empty name", song(), {"status", ""}, 1, "the project folder given is empty", "", ""},
      {"checkpoint in the home folder", home(), {"checkpoint"}, 1,
       "is the home folder, not a project folder; choose the folder of one project inside it", "", ""},
      {"status in the home folder", home(), {"status"}, 1, "is the home folder", "", ""},
      {"init of the home folder", dir_.path(), {"init", home().string()}, 1, "is the home folder", "", ""},
      {"init of a system folder", dir_.path(), {"init", "/proc"}, 1, "/proc is a system folder", "Initialized", ""},
      {"checkpoint of a system folder", dir_.path(), {"checkpoint", "/proc"}, 1, "/proc is a system folder", "", ""},
      {"a missing folder", dir_.path(), {"status", "Missing"}, 1, "Missing does not exist", "stat ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::set<fs::path> before = stores();
    Outcome o = runIn(c.where, c.args);
    EXPECT_EQ(o.status, c.status) << o.out << o.err;
    EXPECT_NE((c.status == 0 ? o.out : o.err).find(c.says), std::string::npos) << o.out << o.err;
    if (!c.never.empty()) {
      EXPECT_EQ((o.out + o.err).find(c.never), std::string::npos) << o.out << o.err;
    }
    EXPECT_EQ(stores(), before);
    if (!c.wrote.empty()) {
      EXPECT_TRUE(fs::exists(c.wrote)) << c.wrote;
    }
  }
  EXPECT_FALSE(fs::exists("/proc/.tamsel"));
}

// Every file and folder under the test's folder.
std::set<fs::path> everything(const fs::path& root) {
  std::set<fs::path> found;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    found.insert(it->path());
  }
  return found;
}

TEST_F(CliProjectFolderTest, MistakenArgumentsMakeNothingAndCopyNothing) {
  const fs::path other = dir_ / "Other Song";
  testing_support::writeFile(other / "a.txt", "their own");
  ASSERT_EQ(runCli({"checkpoint", other.string()}).status, 0);
  const fs::path shared = dir_ / "Shared";
  fs::create_directories(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);  // as /tmp is
  const std::string out = (dir_ / "Out").string();
  const std::string project = song().string();
  // Named for this run: a destination that is there already would prove nothing.
  const std::string system = "/etc/pelmo-out-" + dir_.path().filename().string();
  struct Case {
    std::string name;
    fs::path where;
    std::vector<std::string> args;
    std::string says;
  };
  const std::string forgotten =
      "ideas create needs a project folder and an idea name: \"" + project +
      "\" is a folder; give the idea name after it";
  const std::string otherName = base::quote(other.string());
  const Case cases[] = {
      // A path where a name or id belongs, in either position: never an idea named for it.
      {"another project for the idea's name", dir_.path(), {"ideas", "create", project, other.string()},
       otherName + " is a folder, not an idea name; give the new idea a name without \"/\""},
      {"a mistyped project for the idea's name", dir_.path(), {"ideas", "create", project, "/path/to/Song Projct"},
       "\"/path/to/Song Projct\" is a path, not an idea name"},
      {"a word with a separator for the idea's name", song(), {"ideas", "create", ".", "Verse/Chorus"},
       "\"Verse/Chorus\" is a path, not an idea name"},
      {"a folder beside the project by its bare name", dir_.path(), {"ideas", "create", project, "Plain"},
       "\"Plain\" is a folder, not an idea name"},
      {"another project to switch to", dir_.path(), {"ideas", "switch", project, other.string()},
       otherName + " is a folder, not an idea name or id; give an idea's name or id"},
      {"another project for the checkpoint", dir_.path(), {"restore", "--to", out, project, other.string()},
       otherName + " is a folder, not a checkpoint id; give a checkpoint id after the project folder"},
      {"a project for the idea's name, in another project", other, {"ideas", "create", project}, forgotten},
      {"a project for the idea's name, in a plain folder", dir_ / "Plain", {"ideas", "create", project}, forgotten},
      {"a blank idea name", song(), {"ideas", "create", ".", " "}, "the idea name given is empty"},
      {"a blank -to", song(), {"ideas", "create", "-to", "", ".", "Chorus"}, "the -to folder given is empty"},
      {"a blank checkpoint id", dir_.path(), {"restore", "--to", out, project, ""}, "the checkpoint id given is empty"},
      {"a system destination", dir_.path(), {"restore", "--to", system, project, checkpoint_},
       system + " is a system folder"},
      {"a shared destination", dir_.path(), {"restore", "--to", shared.string(), project, checkpoint_},
       shared.string() + " is a folder every user of this computer can write to"},
      {"a folder holding the home folder", dir_.path(), {"checkpoint"},
       dir_.path().string() + " holds your home folder \"" + home().string() + "\""},
      {"/tmp", dir_.path(), {"checkpoint", "/tmp"}, "/tmp is a folder every user of this computer can write to"},
      {"/tmp's status", dir_.path(), {"status", "/tmp"}, "/tmp is a folder every user"},
      {"a shared folder", dir_.path(), {"checkpoint", shared.string()},
       shared.string() + " is a folder every user of this computer can write to, not a project folder"},
  };
  const bool tmpStore = fs::exists("/tmp/.tamsel");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::set<fs::path> before = everything(dir_.path());
    Outcome o = runIn(c.where, c.args);
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("error: " + c.says), std::string::npos) << o.err;
    EXPECT_EQ(everything(dir_.path()), before);
  }
  EXPECT_FALSE(fs::exists(system));
  EXPECT_EQ(fs::exists("/tmp/.tamsel"), tmpStore);

  // A project in the producer's home still saves, and a bare word naming a folder of the project
  // is taken as the name once the project folder is given first.
  testing_support::writeFile(home() / "Music/Song Project/notes.txt", "home song");
  Outcome saved = runCli({"checkpoint", (home() / "Music/Song Project").string()});
  EXPECT_EQ(saved.status, 0) << saved.err;
  Outcome named = runIn(song(), {"ideas", "create", ".", "Samples"});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_NE(named.out.find("Created alternate idea: Samples"), std::string::npos) << named.out;

  // A bare word naming an idea is that idea, though a folder of the project has its name.
  const fs::path ideaFolder = dir_ / "Song - Samples Project";
  ASSERT_TRUE(fs::is_directory(ideaFolder / "Samples"));
  const std::vector<std::string> switches[] = {{"ideas", "switch", "Samples"}, {"ideas", "switch", ".", "Samples"}};
  for (const std::vector<std::string>& args : switches) {
    Outcome switched = runIn(ideaFolder, args);
    EXPECT_EQ(switched.status, 0) << switched.err;
    EXPECT_NE(switched.out.find("Switched current idea to: Samples"), std::string::npos) << switched.out;
  }
  Outcome restored = runIn(song(), {"restore", "--to", (dir_ / "Out Samples").string(), "Samples"});
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_TRUE(fs::exists(dir_ / "Out Samples/notes.txt"));
}

// A store another user made above a folder (one planted in /tmp) is not the producer's project:
// the folder's history is its own, and its first save starts it.
TEST_F(CliProjectFolderTest, AStoreOfAnotherUserAboveTheFolderIsNotTheProducers) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a store to another user needs root";
  const fs::path planted = dir_ / "Planted";
  testing_support::writeFile(planted / "theirs.txt", "their file");
  testing_support::writeFile(planted / "song/mine.txt", "my file");
  Outcome theirs = runCli({"checkpoint", "-m", "theirs", planted.string()});
  ASSERT_EQ(theirs.status, 0) << theirs.err;
  for (auto it = fs::recursive_directory_iterator(planted / ".tamsel"); it != fs::recursive_directory_iterator();
       ++it) {
    ASSERT_EQ(::lchown(it->path().c_str(), 4242, 4242), 0);
  }
  ASSERT_EQ(::chown((planted / ".tamsel").c_str(), 4242, 4242), 0);
  const std::string song = (planted / "song").string();
  Outcome history = runCli({"history", song});
  EXPECT_EQ(history.status, 0) << history.err;
  EXPECT_EQ(history.out, "No checkpoints yet.\n");
  Outcome saved = runCli({"checkpoint", song});
  EXPECT_EQ(saved.status, 0) << saved.err;
  EXPECT_TRUE(fs::exists(planted / "song/.tamsel/config.json"));
}

TEST_F(CliProjectFolderTest, ARestoreNamesAnEmptyDestinationAndInitSaysWhenItWasDone) {
  Outcome empty = runIn(song(), {"restore", "--to", "", ".", checkpoint_});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "error: the --to folder given is empty; name the new folder to restore into\n");
  Outcome missing = runIn(song(), {"restore", ".", checkpoint_});
  EXPECT_EQ(missing.err, "error: restore requires --to\n");

  Outcome again = runCli({"init", song().string()});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "Checkpoint storage is already initialized.\n");
}

TEST_F(CliProjectFolderTest, AnUnknownIdeasSubcommandIsBlamed) {
  Outcome o = runIn(song(), {"ideas", "frobnicate", "My Song"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("error: \"frobnicate\" is neither an ideas subcommand"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("My Song"), std::string::npos) << o.err;
}

// A record changed outside Pelmo so that it names a file outside the project is refused by a
// restore in a sentence that says what it means, and nothing is written.
TEST_F(CliProjectFolderTest, ATamperedRecordIsRefusedInASentence) {
  base::Result<store::Commit> record = store::ResolveCommit(song().string(), checkpoint_);
  ASSERT_TRUE(record.ok()) << record.error().message();
  store::Commit tampered = *record;
  tampered.Files->push_back({"../escape.wav", tampered.Files->front().Blob, tampered.Files->front().Size, "audio"});
  tampered.ID.clear();
  tampered.ID = store::commitID(tampered).value();
  ASSERT_FALSE(store::writeJSON(store::commitPath(song().string(), tampered.ID), tampered));
  const std::string out = (dir_ / "Out").string();
  Outcome o = runCli({"restore", "--to", out, song().string(), tampered.ID});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err.rfind("error: Checkpoint " + store::shortCheckpointID(tampered.ID) +
                            " can't be used: its record names a file or folder outside the project or in Pelmo's own "
                            "folders, so it was changed outside Pelmo or is damaged. Choose another checkpoint. "
                            "(invalid download file \"../escape.wav\")",
                        0),
            0u)
      << o.err;
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(dir_ / "escape.wav"));
}

// What the system says when it fails (a full disk, a read-only disk, a path too long, a working
// folder deleted under the shell) is told as a sentence with what to do, and no checkpoint is
// made; a file whose path is too long is left out of a save and named, and the rest is saved.
TEST_F(CliProjectFolderTest, SystemFailuresAreToldInSentencesAndAnUnsaveableFileIsSkipped) {
  testing_support::writeFile(song() / "notes.txt", "a new verse");
  struct Fault {
    std::string name;
    store::platform::FaultPoint point;
    int code;
    std::string says;
  };
  const Fault faults[] = {
      {"a full disk", store::platform::FaultPoint::kHashedCopyWrite, ENOSPC,
       "The disk is full, so Pelmo stopped before it finished. Free up some space on the disk, then try again. "
       "(write copy of " + (song() / "notes.txt").string() + ": no space left on device)"},
      {"a read-only disk", store::platform::FaultPoint::kAtomicCreateTemp, EROFS,
       "The project is on a disk that cannot be written to (it is read-only), so Pelmo cannot keep its records "
       "there. Copy the project folder to a disk you can write to"},
  };
  const std::string history = runCli({"history", song().string()}).out;
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    Outcome o;
    {
      store::platform::ScopedFaultHook hook(
          [&](store::platform::FaultPoint p) { return p == f.point ? f.code : 0; });
      o = runCli({"checkpoint", song().string()});
    }
    EXPECT_EQ(o.status, 1) << o.out;
    EXPECT_EQ(o.err.rfind("error: " + f.says, 0), 0u) << o.err;
    EXPECT_EQ(runCli({"history", song().string()}).out, history) << "a checkpoint was made";
  }

  // The working folder deleted under the shell.
  const fs::path gone = dir_ / "Gone";
  fs::create_directories(gone);
  fs::current_path(gone);
  fs::remove(gone);
  Outcome deleted = runCli({"status"});
  fs::current_path(before_);
  EXPECT_EQ(deleted.err, "error: The folder this command was run in no longer exists: it was deleted or moved away "
                         "while the terminal was in it. Go to the project folder again (cd), or give its full path.\n");

  // A working folder whose path is longer than the system allows, reached one folder at a time.
  const std::string component(200, 'l');
  const std::string longFolder = testing_support::makeDeepFolders(dir_.path(), component, 4200);
  fs::current_path(dir_.path());
  for (size_t start = 0; start < longFolder.size(); start += component.size() + 1) fs::current_path(component);
  Outcome tooLong = runCli({"status"});
  fs::current_path(before_);
  testing_support::removeDeepTree(dir_.path(), component);
  EXPECT_EQ(tooLong.status, 1);
  EXPECT_EQ(tooLong.err.rfind("error: A path here is longer than this computer allows, so Pelmo cannot use it. Move "
                              "the project folder into a folder with a shorter path",
                              0),
            0u)
      << tooLong.err;

  // A file whose path is too long is named, and everything else is saved.
  const std::string deep = testing_support::makeDeepFolders(song(), std::string(200, 'd'), 3890);
  const std::string file = deep + "/" + std::string(250, 'f') + ".wav";
  testing_support::writeDeepFile(song(), file, "RIFFdeep");
  Outcome saved = runCli({"checkpoint", song().string()});
  EXPECT_EQ(saved.status, 0) << saved.err;
  EXPECT_NE(saved.out.find("Notice: \"" + file +
                           "\" is not saved in checkpoints, because its path is longer than this computer allows. Give "
                           "it or a folder above it a shorter name to save it."),
            std::string::npos)
      << saved.out.substr(0, 300);
  Outcome after = runCli({"status", song().string()});
  testing_support::removeDeepTree(song(), std::string(200, 'd'));
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_NE(after.out.find("No project changes detected."), std::string::npos) << after.out.substr(0, 300);
}

}  // namespace
}  // namespace tamsel
