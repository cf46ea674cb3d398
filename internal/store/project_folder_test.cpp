// Which folders can be a project, decided without making anything: the rule every entry point
// shares. Paths under the machine's own roots (/srv, /root, /tmp) are judged where they would be
// made; nothing is written there.
#include "internal/store/project_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "internal/store/checkpoint.h"
#include "internal/testing/temp_dir.h"

namespace store {
namespace {

namespace fs = std::filesystem;

TEST(ProjectFolderRuleTest, FoldersOfOtherPeopleAreRefusedAndTheProducersOwnAreNot) {
  testing_support::TempDir dir;
  const fs::path shared = dir / "shared";
  const fs::path open = dir / "open";
  fs::create_directories(shared);
  fs::create_directories(open);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);  // as /tmp is
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);     // writable by all, but no one's shared dropbox
  struct Case {
    std::string home;
    std::string folder;
    std::string refusal;  // part of the sentence; empty when the folder may be a project
  };
  const Case cases[] = {
      // A producer working as root keeps projects in /root; anyone else's /root is the system's.
      {"/root", "/root/Music/Song Project", ""},
      {"/root", "/root/Song", ""},
      {"/home/x", "/root/Music/Song Project", "is a system folder"},
      {"/root", "/root", "is the home folder"},
      // A service account's home in a system folder does not make that folder the producer's.
      {"/bin", "/bin/Song", "is a system folder"},
      // Where projects are commonly kept on Linux besides the home.
      {"/root", "/srv/Song Project", ""},
      {"/root", "/mnt/usb/Song Project", ""},
      {"/home/x", "/media/x/Drive/Song Project", ""},
      {"/home/x", "/opt/Song Project", ""},
      {"/home/x", "/home/x/Music/Song Project", ""},
      // Folders that hold other people's files.
      {"/home/x", "/home", "/home holds your home folder \"/home/x\" and is not a project folder"},
      {"/home/x/", "/home", "holds your home folder"},
      {"/home/x", "/", "/ is a system folder"},
      {"/home/x", "/tmp", "/tmp is a folder every user of this computer can write to"},
      {"/home/x", "/var/tmp", "/var/tmp is a folder every user of this computer can write to"},
      {"/home/x", shared.string(), "is a folder every user of this computer can write to"},
      {"/home/x", (shared / "Song").string(), ""},
      {"/home/x", open.string(), ""},
      // System folders, and a destination still to be made in one.
      {"/home/x", "/etc/pelmo-out", "/etc/pelmo-out is a system folder"},
      {"/home/x", "/usr/share", "/usr/share is a system folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home + " " + c.folder);
    setenv("HOME", c.home.c_str(), 1);
    base::Error refused = refuseNonProjectFolder(c.folder);
    if (c.refusal.empty()) {
      EXPECT_FALSE(refused) << refused.message();
    } else {
      EXPECT_NE(refused.message().find(c.refusal), std::string::npos) << refused.message();
    }
  }
  // The parent of a new project may be the home or a shared folder: the project is made in it.
  setenv("HOME", "/home/x", 1);
  EXPECT_FALSE(refuseNonProjectFolder("/tmp", true));
  EXPECT_FALSE(refuseNonProjectFolder("/home", true));
}

// A store another user made above a folder (in /tmp, say) is not the producer's project: the
// folder is not taken for part of it, and its history is not read for the folder.
TEST(ProjectFolderRuleTest, AStoreOfAnotherUserAboveAFolderIsNotItsProject) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a store to another user needs root";
  testing_support::TempDir dir;
  setenv("HOME", (dir / "home").c_str(), 1);
  setenv("PELMO_OBJECT_CACHE_DIR", (dir / "cache").c_str(), 1);
  setenv("PELMO_OBJECT_LIBRARY_DIR", (dir / "library").c_str(), 1);
  const fs::path planted = dir / "planted";
  testing_support::writeFile(planted / "theirs.txt", "their file");
  testing_support::writeFile(planted / "song/mine.txt", "my file");
  ASSERT_TRUE(SaveCheckpointWithAuthor(planted.string(), "theirs", "", "").ok());
  const std::string song = (planted / "song").string();
  // Ours, it takes the folder in.
  EXPECT_EQ(*ProjectFolderFor(song, ProjectFolderUse::read), planted.string());
  EXPECT_TRUE(ProjectFolderFor(song, ProjectFolderUse::save).error().is(kInsideAnotherProject));

  for (auto it = fs::recursive_directory_iterator(planted / ".tamsel"); it != fs::recursive_directory_iterator();
       ++it) {
    ASSERT_EQ(::lchown(it->path().c_str(), 4242, 4242), 0);
  }
  ASSERT_EQ(::chown((planted / ".tamsel").c_str(), 4242, 4242), 0);
  for (ProjectFolderUse use : {ProjectFolderUse::read, ProjectFolderUse::save, ProjectFolderUse::window}) {
    base::Result<std::string> folder = ProjectFolderFor(song, use);
    ASSERT_TRUE(folder.ok()) << folder.error().message();
    EXPECT_EQ(*folder, song);
  }
  // The folder's own store, whoever made it, stays the folder's.
  EXPECT_EQ(*ProjectFolderFor(planted.string(), ProjectFolderUse::read), planted.string());
  unsetenv("PELMO_OBJECT_CACHE_DIR");
  unsetenv("PELMO_OBJECT_LIBRARY_DIR");
}

// A .tamsel planted as a link above a folder (in a folder others can write to) leads to a store
// of the producer's own: it is not the folder's project, and the folder's first save is its own.
TEST(ProjectFolderRuleTest, AStoreLinkAboveAFolderIsNotItsProject) {
  testing_support::TempDir dir;
  setenv("HOME", (dir / "home").c_str(), 1);
  setenv("PELMO_OBJECT_CACHE_DIR", (dir / "cache").c_str(), 1);
  setenv("PELMO_OBJECT_LIBRARY_DIR", (dir / "library").c_str(), 1);
  const fs::path real = dir / "Real Song";
  testing_support::writeFile(real / "real.txt", "my other song");
  ASSERT_TRUE(SaveCheckpointWithAuthor(real.string(), "real", "", "").ok());
  const fs::path shared = dir / "M";
  testing_support::writeFile(shared / "mysong/mine.txt", "my file");
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);  // writable by all, not sticky
  fs::create_directory_symlink(real / ".tamsel", shared / ".tamsel");
  const std::string song = (shared / "mysong").string();
  for (ProjectFolderUse use : {ProjectFolderUse::read, ProjectFolderUse::save, ProjectFolderUse::window}) {
    base::Result<std::string> folder = ProjectFolderFor(song, use);
    ASSERT_TRUE(folder.ok()) << folder.error().message();
    EXPECT_EQ(*folder, song);
  }
  base::Result<Commit> saved = SaveCheckpointWithAuthor(song, "mine", "", "");
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  EXPECT_TRUE(fs::is_regular_file(shared / "mysong/.tamsel/config.json"));
  unsetenv("PELMO_OBJECT_CACHE_DIR");
  unsetenv("PELMO_OBJECT_LIBRARY_DIR");
}

// A store left in a folder that can never be a project (the home folder, by an older version)
// takes no folder below it.
TEST(ProjectFolderRuleTest, AStoreInTheHomeFolderTakesNoFolderBelowIt) {
  testing_support::TempDir dir;
  const fs::path home = dir / "home";
  setenv("HOME", home.c_str(), 1);
  testing_support::writeFile(home / ".tamsel/config.json", "{\"formatVersion\":1}\n");
  fs::create_directories(home / "Music/Song");
  const std::string song = (home / "Music/Song").string();
  base::Result<std::string> folder = ProjectFolderFor(song, ProjectFolderUse::save);
  ASSERT_TRUE(folder.ok()) << folder.error().message();
  EXPECT_EQ(*folder, song);
}

}  // namespace
}  // namespace store
