// A save killed at any moment leaves a store that the next status and save use without error,
// with the ref naming a complete checkpoint. The saves run in forked children; the parent does
// no store work before the last child is gone (a fork must not copy a held lock of another
// thread).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include "internal/store/checkpoint.h"
#include "internal/store/scan/history_objects.h"
#include "internal/store/objects/objects.h"
#include "internal/store/records/refs.h"
#include "internal/store/objects/resolver.h"
#include "internal/store/status.h"
#include "internal/testing/fork_child.h"
#include "internal/testing/scan_test_support.h"

namespace store {
namespace {

using scan_testing::ScanFixture;

class CheckpointKillTest : public ScanFixture {};

// Starts a save in a child process; returns its pid.
pid_t startSave(const std::string& root, const std::string& note) {
  pid_t pid = testing_support::forkChild();
  if (pid == 0) {
    auto saved = SaveCheckpointWithAuthor(root, note, "", "");
    _exit(saved.ok() ? 0 : 3);
  }
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST_F(CheckpointKillTest, KilledSavesLeaveAUsableStore) {
  testing_support::writeFile(path("Loops/kick.wav"), "RIFFkick outside");
  for (int i = 0; i < 24; ++i) write("Audio/take" + std::to_string(i) + ".wav", std::string(20000, 'a' + i % 26));

  // One undisturbed save tells how long a save takes here.
  write("Song.als", setPlaying({path("Loops/kick.wav"), projectPath("Audio/take1.wav")}, "100"));
  auto started = std::chrono::steady_clock::now();
  int status = waitFor(startSave(root_, "warm-up"));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);

  std::mt19937 random(12345);
  int killed = 0;
  for (int round = 0; round < 10; ++round) {
    // Something new to store in every round: a changed take and a changed set.
    write("Audio/take" + std::to_string(round) + ".wav", std::string(20000 + round, 'z'));
    write("Song.als", setPlaying({path("Loops/kick.wav"), projectPath("Audio/take1.wav")}, std::to_string(101 + round)));
    pid_t pid = startSave(root_, "round " + std::to_string(round));
    std::uniform_int_distribution<int64_t> delay(0, span.count());
    usleep(static_cast<useconds_t>(delay(random)));
    if (kill(pid, SIGKILL) == 0) ++killed;
    waitFor(pid);
  }
  EXPECT_GT(killed, 0);

  // The ref names a complete checkpoint whose every file object is intact.
  auto checkHead = [&] {
    auto head = readRef(root_, "main");
    ASSERT_TRUE(head.ok());
    ASSERT_FALSE(head->empty());
    auto commit = validatedCloudStorageCommit(root_, *head);
    ASSERT_TRUE(commit.ok()) << commit.error().message();
    ASSERT_TRUE(commit->Files);
    for (const FileEntry& f : *commit->Files) {
      EXPECT_FALSE(verifyObjectPath(objectPath(root_, f.Blob), f.Blob)) << f.Path;
    }
  };
  checkHead();
  auto now = GetStatus(root_);
  ASSERT_TRUE(now.ok()) << now.error().message();
  auto saved = SaveCheckpointWithAuthor(root_, "after the crashes", "", "");
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  checkHead();
  auto clean = GetStatus(root_);
  ASSERT_TRUE(clean.ok()) << clean.error().message();
  EXPECT_TRUE(clean->FileChanges.empty());
  EXPECT_TRUE(clean->SemanticChanges.empty());
  // The save after the crashes removed what the killed saves left behind.
  scan_testing::expectIntactLibrary(root_);
  scan_testing::expectNoTemporaryFiles(root_);
}

}  // namespace
}  // namespace store
