// Temporaries of a killed writer are removed by the next Init; those of a writer that still runs
// in another process are not. The writers are forked children that take an owner name and leave
// their temporaries where a save leaves them, then wait to be killed.
#include "internal/store/fs/temporary_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "internal/store/init.h"
#include "internal/testing/fork_child.h"
#include "internal/testing/scan_test_support.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using scan_testing::ScanFixture;

class TemporaryFilesTest : public ScanFixture {
 protected:
  std::string store() const { return root_ + "/.tamsel"; }
  std::string libraryFolder() const { return root_ + "/pelmo/objects/sha256/ab/cd"; }

  // A child that leaves one temporary copy in tmp and one beside the library's objects, as a
  // save does, and then waits. Returns its pid and, through owner, the name it wrote under.
  pid_t startWriter(std::string& owner) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    pid_t pid = testing_support::forkChild();
    if (pid == 0) {
      close(ready[0]);
      auto name = temporaryOwner(store());
      if (!name.ok()) _exit(3);
      testing_support::writeFile(store() + "/tmp/object-" + *name + "-1", "partial copy");
      testing_support::writeFile(libraryFolder() + "/.object-" + *name + "-2", "partial object");
      if (::write(ready[1], name->data(), name->size()) != static_cast<ssize_t>(name->size())) _exit(4);
      for (;;) pause();
    }
    close(ready[1]);
    char buffer[16];
    size_t got = 0;
    while (got < sizeof buffer) {
      ssize_t n = read(ready[0], buffer + got, sizeof buffer - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    close(ready[0]);
    owner.assign(buffer, got);
    EXPECT_EQ(owner.size(), 16u);
    return pid;
  }

  static void stop(pid_t pid) {
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
  }

  bool holdsTemporariesOf(const std::string& owner) const {
    return fs::exists(store() + "/tmp/object-" + owner + "-1") ||
           fs::exists(libraryFolder() + "/.object-" + owner + "-2");
  }
};

TEST_F(TemporaryFilesTest, InitRemovesWhatKilledWritersLeftAndNothingOfLiveOnes) {
  ASSERT_FALSE(Init(root_));
  fs::create_directories(libraryFolder());
  // Copies named before owners existed: an old one is stale, a fresh one may still be written.
  const std::string oldUnowned = store() + "/tmp/object-123456";
  const std::string freshUnowned = store() + "/tmp/object-654321";
  testing_support::writeFile(oldUnowned, "old");
  testing_support::writeFile(freshUnowned, "fresh");
  fs::last_write_time(oldUnowned, fs::file_time_type::clock::now() - std::chrono::hours(2));
  // Ref lock files share the tmp folder and are never touched.
  testing_support::writeFile(store() + "/tmp/ref-locks/x.lock", "");

  std::string live;
  std::string killed;
  const pid_t running = startWriter(live);
  stop(startWriter(killed));
  ASSERT_TRUE(holdsTemporariesOf(killed));

  ASSERT_FALSE(Init(root_));
  EXPECT_TRUE(fs::exists(store() + "/tmp/object-" + live + "-1"));
  EXPECT_TRUE(fs::exists(libraryFolder() + "/.object-" + live + "-2"));
  EXPECT_TRUE(fs::exists(store() + "/tmp/owners/" + live + ".lock"));
  EXPECT_FALSE(holdsTemporariesOf(killed));
  EXPECT_FALSE(fs::exists(store() + "/tmp/owners/" + killed + ".lock"));
  EXPECT_FALSE(fs::exists(oldUnowned));
  EXPECT_TRUE(fs::exists(freshUnowned));
  EXPECT_TRUE(fs::exists(store() + "/tmp/ref-locks/x.lock"));

  stop(running);
  ASSERT_FALSE(Init(root_));
  EXPECT_FALSE(holdsTemporariesOf(live));
  EXPECT_FALSE(fs::exists(store() + "/tmp/owners/" + live + ".lock"));
}

// A record write killed before its rename leaves its temporary in the store folder: Init removes
// those an hour old, of the store's records and of the cloud's compact ones alike, and nothing else.
TEST_F(TemporaryFilesTest, InitRemovesStaleTemporariesOfRecordWrites) {
  ASSERT_FALSE(Init(root_));
  const auto twoHoursAgo = fs::file_time_type::clock::now() - std::chrono::hours(2);
  struct Case {
    const char* name;
    bool old;
    bool removed;
  } cases[] = {
      {".pelmo-123.tmp", true, true},         {".cloud-storage-456", true, true},
      {".pelmo-789.tmp", false, false},       {".cloud-storage-987", false, false},
      {".cloud-storage.lock", true, false},   {".cloud-storage-x1", true, false},
      {".pelmo-partial.tmp", true, false},    {"cloud-storage.json", true, false},
  };
  for (const Case& c : cases) {
    testing_support::writeFile(store() + "/" + c.name, "left over");
    if (c.old) fs::last_write_time(store() + "/" + c.name, twoHoursAgo);
  }
  ASSERT_FALSE(Init(root_));
  for (const Case& c : cases) EXPECT_EQ(fs::exists(store() + "/" + c.name), !c.removed) << c.name;
}

}  // namespace
}  // namespace store
